// Helpers shared by the fuzz targets.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orva::fuzz {

// A fresh folder under the temporary directory, removed at exit.
std::filesystem::path ScratchDir(const char* tag);

// Reports a broken property with the input's text and aborts, so that
// libFuzzer saves the input as a crash.
[[noreturn]] void Fail(const char* what, const std::string& detail);

}  // namespace orva::fuzz
