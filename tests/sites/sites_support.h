// Shared helpers of the API-site tests: temporary folders, commands run
// through the real dispatcher, and the private keyring the binary runs in.
#pragma once

#include <filesystem>
#include <string>

#include "ipc/json.h"

namespace sites_test {

// A fresh folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Answer {
  bool ok = false;
  orva::Json value;   // when ok
  std::string error;  // when not ok
};

// Runs `command` with `args` through the command table and dispatcher, with
// `data_root` as the executable's folder and the build folder's resources.
Answer Call(const std::string& command, const orva::Json& args, const std::filesystem::path& data_root,
            const std::filesystem::path& resource_dir = ORVA_BUILD_DIR);

// True when the binary runs with its own session bus and unlocked keyring.
bool HaveKeyring();

// Runs a shell command, answering its standard output (exit status in `status`).
std::string Shell(const std::string& command, int* status = nullptr);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace sites_test
