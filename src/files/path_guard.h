// The path guard of every file command: a root the page chose plus a
// relative path that may not leave it.
#pragma once

#include <filesystem>
#include <string>

#include "ipc/result.h"

namespace orva::files {

inline constexpr const char kBadRelText[] = "非法路径（绝对/盘符/父目录段）: ";
inline constexpr const char kEscapesRootText[] = "非法路径（越出根目录）: ";

// Joins root and rel, refusing a rel that is absolute, carries a drive or
// UNC prefix or a ".." segment, or whose deepest existing ancestor resolves
// (links followed) outside the canonical root. "\" in rel is read as "/".
// Answers the joined path, never the canonical one. A root that cannot be
// canonicalised (missing) is not checked further.
Result<std::filesystem::path> resolve_under_root(const std::string& root, const std::string& rel);

// A path as the page sees it: UTF-8 text, invalid bytes replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// True when `inner` lies at or below `outer`, comparing whole components.
bool path_starts_with(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace orva::files
