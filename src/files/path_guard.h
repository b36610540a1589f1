// The path guard of every file command: a root the page chose plus a
// relative path that may not leave it.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace orva::files {

inline constexpr const char kBadRelText[] = "非法路径（绝对/盘符/父目录段）: ";
inline constexpr const char kEscapesRootText[] = "非法路径（越出根目录）: ";
// A read of something that is not a regular file (a folder, device, FIFO
// or socket).
inline constexpr const char kNotFileText[] = "不是文件";

// Refuses a rel that is absolute, carries a drive or UNC prefix, a NUL or
// a ".." segment. "\\" in rel is read as "/".
Status CheckRel(const std::string& rel);

// Joins root and rel after check_rel, refusing a path that the kernel,
// following links (dangling ones too), would resolve outside the root, and
// a root whose missing part holds "..". Answers the joined path, never the
// canonical one. Commands that create, write, rename or delete use
// RootDir (files/beneath.h) instead, so that the check and the use are one.
Result<std::filesystem::path> ResolveUnderRoot(const std::string& root, const std::string& rel);

// root and rel joined as given ("\\" in rel read as "/"), unchecked.
std::filesystem::path JoinUnderRoot(const std::string& root, const std::string& rel);

// A path as the page sees it: UTF-8 text, invalid bytes replaced by U+FFFD.
std::string PathText(const std::filesystem::path& path);

// True when `inner` lies at or below `outer`, comparing whole components.
bool PathStartsWith(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace orva::files
