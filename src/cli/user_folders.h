// The user's folders as the external clients see them.
#pragma once

#include <filesystem>
#include <optional>

namespace orva::cli {

// The user's profile folder: USERPROFILE when set and not empty, else HOME;
// none when neither is.
std::optional<std::filesystem::path> ProfileDir();

// The user's local application data folder: LOCALAPPDATA when set and not
// empty, else XDG_DATA_HOME, else ~/.local/share; none without any of them.
std::optional<std::filesystem::path> LocalAppDataDir();

}  // namespace orva::cli
