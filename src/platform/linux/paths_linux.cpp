/*
 * Reads the executable's location from procfs and builds the data folder's path from environment
 * variables on each call; nothing is cached or created on disk.
 */
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"

namespace orva::platform {

std::optional<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::filesystem::path AppDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, giving /tmp/.local/share.
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
  }
  return base / "com.palvo.workshop";
}

}  // namespace orva::platform
