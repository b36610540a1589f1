// Replacing a file so that no reader ever sees it half-written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ipc/result.h"

namespace orva::files {

// The temporary sibling of an atomic write:
// "<folder>/.<name>.tmp.<pid>.<unix-ns>" ("output" when there is no name).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Creates missing parent folders, writes the bytes to the temporary sibling,
// flushes it to disk and renames it over `path`. On failure the target is
// unchanged and the answer is the I/O error's text; a failed rename removes
// the temporary file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
Status write_file_atomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace orva::files
