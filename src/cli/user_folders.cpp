/*
 * Finds per-user folders from environment variables alone, tried in a fixed order; whether the
 * folder exists is not checked.
 */
#include "cli/user_folders.h"

#include <cstdlib>

namespace orva::cli {
namespace {

std::optional<std::filesystem::path> EnvPath(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so the caller's next choice gets its turn.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> ProfileDir() {
  if (auto p = EnvPath("USERPROFILE")) return p;
  return EnvPath("HOME");
}

std::optional<std::filesystem::path> LocalAppDataDir() {
  if (auto p = EnvPath("LOCALAPPDATA")) return p;
  if (auto p = EnvPath("XDG_DATA_HOME")) return p;
  if (auto home = EnvPath("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace orva::cli
