// The skills folder, the names of built-in skills and the folder copy that
// adds what is missing and never overwrites.
#pragma once

#include <filesystem>
#include <string_view>

#include "ipc/host.h"
#include "base/result.h"

namespace orva::files {

// <exe_dir>/UserData/skills when it can be created and written; otherwise
// <app data>/UserData/skills (not created), or "UserData/skills" when the
// app data folder is unknown. Never fails.
std::filesystem::path SkillsRoot(const ipc::AppHandle& app);

// Whether `name` (trimmed, trailing "." and " " removed) is a built-in skill:
// "qv" and "manhh" ignoring ASCII case; "_zlss", "tiaoman", "Palvorium" exact.
bool IsReservedSkillName(std::string_view name);

// Refuses importing a skill folder (or a single Markdown file's folder) onto
// itself: "无法解析技能源目录" or "该技能已在用户技能目录中，无需重复导入".
// A path that cannot be resolved is no objection.
Status CheckImportTarget(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the tree `from` into `to`, adding only what is missing. Real folders
// are descended into and regular files copied; symbolic links, FIFOs,
// sockets and devices are skipped. A source that is not a folder is success.
// Answers the first I/O error's text; nothing in `to` is ever overwritten.
Status CopyDirRecursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orva::files
