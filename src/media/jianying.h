// Jianying draft folders: finding the editor's draft folder, creating a draft
// folder and writing its files under the path guard.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orva::media {

using EnvLookup = std::function<const char*(const char*)>;

// The draft-folder candidates in the order they are tried: under the local
// application data folder, then under the home folder.
std::vector<std::filesystem::path> JyDraftCandidates(const EnvLookup& env = std::getenv);

// The first candidate that exists as a folder, or none.
std::optional<std::string> JyDetectDraftRoot(const EnvLookup& env = std::getenv);

// Creates <draftRoot>/<last component of draftName>/voices; answers the
// draft folder. An existing draft folder is reused as it is.
Result<std::string> JyPrepareDraft(const std::string& draft_root, const std::string& draft_name);

// Writes `bytes` to draftDir/name (created folders included) in one plain
// write; answers the full path.
Result<std::string> JyWriteBytes(const std::string& draft_dir, const std::string& name,
                                   std::string_view bytes);

// Opens an existing folder (absolute path) in the file manager.
Status JyOpenDir(const std::string& dir);

inline constexpr const char kBadDraftNameText[] = "非法草稿名";
inline constexpr const char kNotAFolderText[] = "只能打开已存在的文件夹：";

}  // namespace orva::media
