// Shared helpers of the API-site tests: temporary folders, commands run
// through the real dispatcher, and the private keyring the binary runs in.
#pragma once

#include <filesystem>
#include <string>

#include "base/json.h"
#include "support/command_runner.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace sites_test {

using ::orva::testing::Answer;
using ::orva::testing::TempDir;

// Runs `command` with `args` through the command table and dispatcher, with
// `data_root` as the executable's folder and the build folder's resources.
Answer Call(const std::string& command, const orva::Json& args, const std::filesystem::path& data_root,
            const std::filesystem::path& resource_dir = ORVA_BUILD_DIR);

// True when the binary runs with its own session bus and unlocked keyring.
bool HaveKeyring();

// Runs a shell command, answering its standard output (exit status in `status`).
inline std::string Shell(const std::string& command, int* status = nullptr) {
  return ::orva::testing::RunShell(command, status);
}

using ::orva::testing::ReadFile;
using ::orva::testing::WriteFile;

}  // namespace sites_test
