// Fixtures of the skills tests: scoped folders, files, and hostcall runs with
// a temporary HOME so that nothing outside the test folder is touched.
#pragma once

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace orva::skills::testing {

using ::orva::testing::TempDir;
inline constexpr auto& Write = ::orva::testing::WriteFile;
inline constexpr auto& Read = ::orva::testing::ReadFile;
inline constexpr auto& Quote = ::orva::testing::ShellQuote;

// Runs build/hostcall with `exe` as data root and HOME=`home` (XDG data
// home unset, so the per-user folder is under `home` as well). `env` adds
// assignments such as "USERPROFILE=x". Answers "OK ..." or "ERR ...".
inline std::string Hostcall(const std::filesystem::path& exe, const std::filesystem::path& home,
                            const std::string& command, const std::string& args_json,
                            const std::string& env = "") {
  return ::orva::testing::RunHostcall(
      "env -u XDG_DATA_HOME -u USERPROFILE HOME=" + Quote(home.string()) + " " + env,
      {"--exe-dir", exe.string(), "--resource-dir", exe.string(), command, args_json});
}

}  // namespace orva::skills::testing
