/*
 * Builds a list of possible places in order of priority, takes the first that is a regular file,
 * and falls back to PATH; ResolveLibtv turns an empty answer into the message for the user.
 */
#include "cli/libtv.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cli/text_util.h"
#include "cli/user_folders.h"
#include "cli/child_support.h"

namespace orva::cli {
namespace fs = std::filesystem;

std::optional<std::string> FindLibtvExe(const std::optional<std::string>& exe_path) {
  std::vector<fs::path> candidates;
  if (exe_path) {
    std::string given = Trim(*exe_path);
    if (!given.empty()) candidates.emplace_back(given);
  }
  if (const char* env = std::getenv("LIBTV_EXE")) {
    std::string value = Trim(env);
    if (!value.empty()) candidates.emplace_back(value);
  }
  if (auto profile = ProfileDir()) candidates.push_back(*profile / ".libtv" / "libtv");
  // A configured path that does not exist is passed over silently, so a stale LIBTV_EXE does not
  // hide an installed client.
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c.string();
  }
  return WhereFirstLine("libtv");
}

Result<std::string> ResolveLibtv(const std::optional<std::string>& exe_path) {
  if (auto found = FindLibtvExe(exe_path)) return *found;
  return Err(kLibtvNotFound);
}

}  // namespace orva::cli
