// Whole-file reads and writes with the page's I/O error texts. Plain
// functions; they run on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::files {

// Reads the whole file (links followed). A FIFO reads as empty rather than
// blocking the caller. Failure: the I/O error's text.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// Reads an open descriptor to its end (a FIFO without data reads as empty),
// or to `limit` + 1 bytes, whichever comes first, whatever size the file
// claims: a caller that gets more than `limit` knows the file is too large.
Result<std::string> ReadAll(int fd, uint64_t limit = UINT64_MAX - 1);

// Writes all bytes to an open descriptor, repeating interrupted writes.
// Failure: the I/O error's text ("failed to write whole buffer" when the
// system stores nothing).
Status WriteAll(int fd, std::string_view bytes);

// Creates the parent folder of `path` with its ancestors (none: success).
Status CreateParentDirs(const std::filesystem::path& path);

// Creates `dir` with all missing ancestors; an existing folder is success.
Status CreateDirs(const std::filesystem::path& dir);

// Creates or truncates `path` and writes the bytes in place (no flush).
Status WriteFileInPlace(const std::filesystem::path& path, std::string_view bytes);

// Appends the bytes to `path`, creating it when missing (no flush).
Status AppendToFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orva::files
