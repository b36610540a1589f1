#include "files/data_dirs.h"

#include "platform/paths.h"

namespace orva::files {

std::optional<std::filesystem::path> ExeDir() {
  auto exe = platform::ExecutablePath();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::error_code CreateDataFolders(const std::filesystem::path& root) {
  static const char* const kFolders[] = {"ProtectedData",   "UserData/skills", "UserData/api-sites",
                                         "UserData/config", "UserData/state",  "Cache",
                                         "Logs"};
  for (const char* folder : kFolders) {
    std::error_code ec;
    std::filesystem::create_directories(root / folder, ec);
    if (ec) return ec;
    // create_directories reports no error when a file stands in the way of
    // the last component; treat that as the failure it is.
    if (!std::filesystem::is_directory(root / folder, ec)) {
      return std::make_error_code(std::errc::not_a_directory);
    }
  }
  return {};
}

std::filesystem::path StateDirPath(const std::filesystem::path& root) {
  return root / "UserData" / "state";
}

}  // namespace orva::files
