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

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Runs commands of the real table and waits for each answer.
class Commands {
 public:
  explicit Commands(ipc::AppHandle app = {}) : runner_(std::move(app)) {}

  ipc::Reply Call(const std::string& name, const Json& args) { return runner_.Run(name, args); }

  // The answer as text: "OK <json>" or "ERR <text>".
  std::string Text(const std::string& name, const Json& args) {
    ipc::Reply r = Call(name, args);
    if (r.is_error()) return "ERR " + r.error();
    if (r.kind() == ipc::Reply::Kind::kRaw) return "RAW " + Hex(std::string(r.bytes().begin(), r.bytes().end()));
    return "OK " + r.value().dump();
  }

 private:
  ::orva::testing::CommandRunner runner_;
};

}  // namespace orva::files::testing
