#include "media/jianying.h"

#include <fstream>

#include "files/beneath.h"
#include "base/os_error.h"
#include "files/path_guard.h"
#include "platform/opener.h"

namespace fs = std::filesystem;

namespace orva::media {

std::vector<fs::path> JyDraftCandidates(const EnvLookup& env) {
  std::vector<fs::path> out;
  auto var = [&](const char* name) -> std::optional<fs::path> {
    const char* v = env(name);
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
  };
  // The local application data folder: LOCALAPPDATA, else the XDG data home.
  std::optional<fs::path> local = var("LOCALAPPDATA");
  if (!local) local = var("XDG_DATA_HOME");
  std::optional<fs::path> home = var("USERPROFILE");
  if (!home) home = var("HOME");
  if (!local && home) local = *home / ".local" / "share";
  if (local) {
    out.push_back(*local / "JianyingPro" / "User Data" / "Projects" / "com.lveditor.draft");
    out.push_back(*local / "JianyingPro Drafts");
  }
  if (home) {
    out.push_back(*home / "JianyingPro Drafts");
    out.push_back(*home / "Documents" / "JianyingPro Drafts");
    out.push_back(*home / "Desktop" / "JianyingPro Drafts");
  }
  return out;
}

std::optional<std::string> JyDetectDraftRoot(const EnvLookup& env) {
  for (const auto& c : JyDraftCandidates(env)) {
    std::error_code ec;
    if (fs::is_directory(c, ec)) return files::PathText(c);
  }
  return std::nullopt;
}

Result<std::string> JyPrepareDraft(const std::string& draft_root, const std::string& draft_name) {
  // One plain name: a path would let two drafts "x/a" and "y/a" share a folder.
  const std::string& name = draft_name;
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return Err(kBadDraftNameText);
  }
  fs::path dir = fs::path(draft_root) / name;
  // Made below the draft root by descriptor: a link named like the draft
  // cannot lead the folders out of it.
  if (Status s = files::MakeDirsBelow(draft_root, name + "/voices"); !s) return s.take_error();
  return files::PathText(dir);
}

Result<std::string> JyWriteBytes(const std::string& draft_dir, const std::string& name,
                                   std::string_view bytes) {
  if (Status s = files::WriteFileBelow(draft_dir, name, bytes); !s) return s.take_error();
  return files::PathText(files::JoinUnderRoot(draft_dir, name));
}

Status JyOpenDir(const std::string& dir) {
  fs::path p(dir);
  std::error_code ec;
  // Only an existing folder given by its absolute path is handed to the file
  // manager: the opener would otherwise run whatever a file's type names.
  if (!p.is_absolute() || !fs::is_directory(p, ec)) return Err(kNotAFolderText + dir);
  return platform::SystemOpener().Open(p.string());
}

}  // namespace orva::media
