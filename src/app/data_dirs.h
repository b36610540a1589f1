// The portable data layout beside the executable.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace orva::app {

// The folder that holds the running executable, or none.
std::optional<std::filesystem::path> exe_dir();

// Creates ProtectedData, UserData/skills, UserData/api-sites, UserData/config,
// UserData/state, Cache and Logs under `root`, in this order; stops at the
// first failure and returns it.
std::error_code create_data_folders(const std::filesystem::path& root);

// `root`/UserData/state; a pure join.
std::filesystem::path state_dir_path(const std::filesystem::path& root);

}  // namespace orva::app
