/*
 * Reads and writes whole files in binary mode, so fixture bytes pass through unchanged.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orva::testing {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream state covers a failed open as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace orva::testing
