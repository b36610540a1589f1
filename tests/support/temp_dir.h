// Scoped temporary folders for the tests. Not thread-safe; one owner each.
#pragma once

#include <filesystem>
#include <string>

namespace orva::testing {

// A fresh folder under the system temp folder, removed with everything in
// it when the object goes (also when the test fails).
class TempDir {
 public:
  // Throws std::runtime_error when no folder can be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace orva::testing
