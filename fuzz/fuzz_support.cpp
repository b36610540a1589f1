/*
 * Hands out fresh temporary folders, recorded in one shared list that is cleared from disk at
 * normal exit, and aborts on a broken property.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace orva::fuzz {
namespace {

std::vector<std::filesystem::path>& Scratch() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

void RemoveScratch() {
  for (const auto& dir : Scratch()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace

std::filesystem::path ScratchDir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("orva-fuzz-") + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) Fail("mkdtemp", pattern);
  // Scratch() builds the list before the handler is registered, so at exit the handler runs before
  // the list is destroyed.
  if (Scratch().empty()) std::atexit(RemoveScratch);
  Scratch().push_back(pattern);
  return pattern;
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz property broken: %s\n  %s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace orva::fuzz
