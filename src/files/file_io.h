// Whole-file reads and writes with the page's I/O error texts. Plain
// functions; they run on the caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::files {

// Reads the whole file (links followed). A FIFO reads as empty rather than
// blocking the caller. Failure: the I/O error's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Reads an open descriptor to its end (a FIFO without data reads as empty).
Result<std::string> read_all(int fd);

// Writes all bytes to an open descriptor, repeating interrupted writes.
// Failure: the I/O error's text ("failed to write whole buffer" when the
// system stores nothing).
Status write_all(int fd, std::string_view bytes);

// Creates the parent folder of `path` with its ancestors (none: success).
Status create_parent_dirs(const std::filesystem::path& path);

// Creates `dir` with all missing ancestors; an existing folder is success.
Status create_dirs(const std::filesystem::path& dir);

// Creates or truncates `path` and writes the bytes in place (no flush).
Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Appends the bytes to `path`, creating it when missing (no flush).
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orva::files
