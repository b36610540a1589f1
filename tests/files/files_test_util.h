// Shared fixtures of the file tests: a scoped temporary folder, byte
// helpers and the real command table behind a dispatcher.
#pragma once

#include <string>

#include "base/json.h"
#include "ipc/reply.h"
#include "support/command_runner.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace orva::files::testing {

using ::orva::testing::TempDir;
inline constexpr auto& ReadAll = ::orva::testing::ReadFile;
inline constexpr auto& WriteAll = ::orva::testing::WriteFile;

using ::orva::testing::Hex;

// Runs commands of the real table and waits for each answer.
class Commands {
 public:
  explicit Commands(ipc::AppHandle app = {}) : runner_(std::move(app)) {}

  ipc::Reply Call(const std::string& name, const Json& args) { return runner_.Run(name, args); }

  // The answer as text: "OK <json>" or "ERR <text>".
  std::string Text(const std::string& name, const Json& args) { return runner_.Text(name, args); }

 private:
  ::orva::testing::CommandRunner runner_;
};

}  // namespace orva::files::testing
