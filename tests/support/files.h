// Whole-file reads and writes for test fixtures.
#pragma once

#include <filesystem>
#include <string>

namespace orva::testing {

// Writes `bytes` to `path`, creating its folders and replacing what was
// there. Throws std::runtime_error when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The bytes of `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace orva::testing
