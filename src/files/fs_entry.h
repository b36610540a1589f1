// Folder listings as the page receives them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "files/beneath.h"

namespace orva::files {

// One listed entry. `is_dir` follows links; `size` and `mtime` are the
// entry's own (a link's, not its target's; folders report size 0); `mtime`
// is whole milliseconds since the epoch, 0 before it. `is_link` marks a
// symbolic link (written only when set), so a walker can leave links alone.
struct FsEntry {
  std::string name;
  bool is_dir = false;
  bool is_link = false;
  uint64_t size = 0;
  uint64_t mtime = 0;
};

Json ToJson(const FsEntry& entry);
Json ToJson(const std::vector<FsEntry>& entries);

// Lists the open folder `dir` in the system's order, skipping entries that
// vanish while listed and entries whose names are not UTF-8 (noted on
// standard error). Failure: the I/O error's text.
Result<std::vector<FsEntry>> ListDir(UniqueFd dir);

}  // namespace orva::files
