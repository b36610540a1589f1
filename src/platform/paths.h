// Where the program and its per-user data live.
#pragma once

#include <filesystem>
#include <optional>

namespace orva::platform {

// The running executable's path, or none when it cannot be read.
std::optional<std::filesystem::path> ExecutablePath();

// The per-user application data folder: <XDG data home>/com.palvo.workshop.
std::filesystem::path AppDataDir();

}  // namespace orva::platform
