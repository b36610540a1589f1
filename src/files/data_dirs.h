// The portable data layout beside the executable.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace orva::files {

// The folder that holds the running executable, or none.
std::optional<std::filesystem::path> ExeDir();

// Creates ProtectedData, UserData/skills, UserData/api-sites, UserData/config,
// UserData/state, Cache and Logs under `root`, in this order; stops at the
// first failure and returns it.
std::error_code CreateDataFolders(const std::filesystem::path& root);

// `root`/UserData/state; a pure join.
std::filesystem::path StateDirPath(const std::filesystem::path& root);

}  // namespace orva::files
