// Virtual paths of the pack read commands and the text windows they answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "packs/pack_records.h"
#include "base/result.h"

namespace orva::packs {

inline constexpr uint64_t kDefaultWindowChars = 16'000;
inline constexpr uint64_t kMaxWindowChars = 32'000;

// One entry of a folder listing.
struct PackDirEntry {
  std::string name;
  bool is_dir = false;
};

// What the manifest commands answer (the manifest without minAppVersion,
// plus the pack's source).
struct PackManifestInfo {
  std::string id;
  std::string displayName;
  std::string version;
  std::string entry;
  std::string source;
};

Json ToJson(const PackDirEntry& r);
Json ToJson(const PackManifestInfo& r);

// Turns a path the page sent into an in-pack path ("" is the root). Blanks
// around it and "/" at its ends are dropped, "\" reads as "/", one leading
// `tag` + "/" is removed. Refuses the display root ("内置技能工具路径必须使用
// {tag} 内部标识") and paths that could leave the tree ("非法 {tag} 虚拟路径").
Result<std::string> NormalizeVirtualPath(std::string_view root_label, std::string_view tag,
                                           std::string_view path);

// A window of `max_chars` code points (0 reads as 1, at most 32,000) from
// code point `offset` of valid UTF-8 text; `path` is left empty.
TextWindow MakeTextWindow(std::string_view text, uint64_t offset, uint64_t max_chars);
// The same with the text's code-point count already known.
TextWindow MakeTextWindow(std::string_view text, uint64_t offset, uint64_t max_chars, uint64_t total_chars);

}  // namespace orva::packs
