// Reading text files in any of five encodings, and writing them back so
// that a file keeps its encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orva::files {

enum class TextEncoding { kUtf8, kUtf8Bom, kUtf16LeBom, kUtf16BeBom, kGb18030 };

// Byte-order marks first, then strict UTF-8, then the share of bytes in
// valid UTF-8 sequences: 80 % or more is UTF-8, less is GB18030.
TextEncoding DetectTextEncoding(std::string_view bytes);
TextEncoding DetectTextEncoding(const std::vector<uint8_t>& bytes);

// The text of `bytes` as UTF-8 (mark removed, invalid input as U+FFFD).
std::string DecodeText(std::string_view bytes);
std::string DecodeText(const std::vector<uint8_t>& bytes);

// The extension after the last "." of the final name, ASCII lower-cased;
// empty for none (".env", "..", a trailing separator).
std::string PathExtensionLower(const std::filesystem::path& path);

// Utf8Bom for .md/.markdown/.txt/.csv/.tsv, Utf8 otherwise.
TextEncoding TextEncodingByExtension(const std::filesystem::path& path);

// The bytes to write `text` (UTF-8) to `path`: .ps1/.psm1/.psd1 always get
// a UTF-8 mark; otherwise an existing file keeps its encoding (a plain
// UTF-8 file follows its extension); a new or empty file follows its
// extension. Reads the file at `path`; never fails.
std::vector<uint8_t> EncodeTextForPath(const std::filesystem::path& path, std::string_view text);

// The same with the existing file given as an open descriptor (-1: none);
// `path` only supplies the extension.
std::vector<uint8_t> EncodeTextForFile(const std::filesystem::path& path, int existing_fd, std::string_view text);

// `text` (UTF-8) in the given encoding, mark included.
std::vector<uint8_t> EncodeText(TextEncoding encoding, std::string_view text);

}  // namespace orva::files
