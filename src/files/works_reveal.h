// Finding a generated file by name inside a work or workspace folder and
// showing it in the file manager. The search is bounded (entries, depth,
// skipped folders) because it runs on the UI thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/opener.h"

namespace orva::files {

struct ArtifactSearchLimits {
  size_t max_entries = 8000;  // listed entries, over all folders
  int max_depth = 8;          // folders deeper than this below root are not listed
};

// Breadth-first search below `root` for a file named `wanted`: the first
// exact match ends the search; otherwise the first file ending in
// "-" + wanted, else the first ending in `wanted`. Folders named
// "node_modules" and hidden folders other than the four line folders are
// not entered. Comparisons are byte for byte.
std::optional<std::filesystem::path> FindArtifact(const std::filesystem::path& root, std::string_view wanted,
                                                   const ArtifactSearchLimits& limits = {});

// Shows the file `name` of `root`: a name with a separator is first tried as
// a path under root, then searched for by its last component. When nothing
// is found root is opened and the answer is
// "未在工作区找到「<name>」，已打开工作区目录".
Status RevealArtifactIn(platform::Opener& opener, const std::string& root, const std::string& name);

}  // namespace orva::files
