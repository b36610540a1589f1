/*
 * Locates a file by name below a folder and has the opener show it. RevealArtifactIn checks the
 * folder and the name, tries a name with separators as a path below the folder, then hands its
 * last component to FindArtifact, which walks folders from a queue and ranks what matches. If
 * neither step finds a file, the folder itself is opened and the answer is still an error, so the
 * caller can tell the user.
 */
#include "files/works_reveal.h"

#include <deque>
#include <system_error>
#include <utility>

#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::files {
namespace {

namespace fs = std::filesystem;

constexpr char kNoRootText[] = "工作区目录不存在";
constexpr char kBlankNameText[] = "文件名为空";

bool Enterable(std::string_view name) {
  if (name == "node_modules") return false;
  if (!name.empty() && name[0] == '.') {
    return name == ".palvo" || name == ".comic" || name == ".ecom" || name == ".drama";
  }
  return true;
}

}  // namespace

std::optional<fs::path> FindArtifact(const fs::path& root, std::string_view wanted,
                                      const ArtifactSearchLimits& limits) {
  const std::string dash = "-" + std::string(wanted);
  // For the wanted name "a.png", "12-a.png" is a dash match and "xa.png" only a suffix match. Both
  // are just remembered, because an exact name may still turn up later in the walk.
  std::optional<fs::path> dash_match;
  std::optional<fs::path> suffix_match;
  size_t used = 0;
  std::deque<std::pair<fs::path, int>> queue{{root, 0}};
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    // The root has depth 0, so with max_depth 8 a folder at depth 9 is queued but dropped here
    // unlisted.
    if (depth > limits.max_depth) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // Entries count before any filter, so skipped names and folders use up the budget too. Once
      // it is spent, the best weaker match so far is the answer.
      if (used == limits.max_entries) return dash_match ? dash_match : suffix_match;
      ++used;
      const std::string name = it->path().filename().native();
      if (!base::IsValidUtf8(name)) continue;
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        if (Enterable(name)) queue.emplace_back(it->path(), depth + 1);
      } else if (name == wanted) {
        return it->path();
      } else if (!dash_match && base::EndsWith(name, dash)) {
        dash_match = it->path();
      } else if (!suffix_match && base::EndsWith(name, wanted)) {
        suffix_match = it->path();
      }
    }
  }
  return dash_match ? dash_match : suffix_match;
}

Status RevealArtifactIn(platform::Opener& opener, const std::string& root, const std::string& name) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Err(kNoRootText);
  std::string trimmed = std::string(base::TrimWhiteSpace(name));
  if (trimmed.empty()) return Err(kBlankNameText);

  if (trimmed.find_first_of("/\\") != std::string::npos) {
    std::string rel = trimmed;
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    // A refused or missing path is not reported: the search below may still
    // find the file by its name.
    if (auto guarded = ResolveUnderRoot(root, rel); guarded && fs::is_regular_file(*guarded, ec)) {
      return opener.Reveal(*guarded);
    }
  }

  // "dir\a.png" is searched as "a.png".
  size_t sep = trimmed.find_last_of("/\\");
  std::string wanted = sep == std::string::npos ? trimmed : trimmed.substr(sep + 1);
  // An empty wanted name ("dir/") would match every file by its suffix.
  if (!wanted.empty()) {
    if (auto found = FindArtifact(root, wanted)) return opener.Reveal(*found);
  }
  if (Status opened = opener.Open(root); !opened) return opened;
  return Err("未在工作区找到「" + wanted + "」，已打开工作区目录");
}

}  // namespace orva::files
