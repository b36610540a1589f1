// Scans of works on disk: the works of the workspace root and its line
// folders, and the orphan folders (works of the old layout) beside the
// workspace root. Scans only read; unreadable entries are skipped and the
// listing order is kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace orva::files {

// One work found by the scan.
struct ProjectSummary {
  std::string id;    // project.json's `id`, or "dir:" + folder name without one
  std::string name;  // the folder name
  double updatedAt = 0;
  uint64_t shots = 0;
  uint64_t assets = 0;
  bool hasProjectJson = false;
  std::optional<std::string> productType;  // key left out when absent
};

// One importable folder of the old layout.
struct OrphanWork {
  std::string name;
  uint64_t fileCount = 0;
};

Json ToJson(const ProjectSummary& summary);
Json ToJson(const OrphanWork& orphan);

// The summary of the work in `folder`: read from its project.json (a regular
// file, links followed) when there is one, else a "dir:" summary. None when
// project.json is unreadable, not UTF-8 (a byte-order mark included), not one
// JSON document, or has no non-empty text `id`. A given `line` wins over the
// document's `productType`.
std::optional<ProjectSummary> ReadProjectSummary(const std::filesystem::path& folder,
                                                   const std::string& name,
                                                   const std::optional<std::string>& line);

// The works of `workspace`: each visible folder directly in it, and each
// visible folder inside ".palvo", ".comic" and ".ecom". ".drama" and other
// hidden folders are not scanned. An unlistable workspace gives none.
std::vector<ProjectSummary> ScanProjects(const std::filesystem::path& workspace);

// Files below `folder`, counted recursively with links followed; a link back
// to one of its own ancestors is not entered again. 0 when unlistable.
uint64_t CountFilesRecursive(const std::filesystem::path& folder);

// Visible folders of `archive` other than "skill-data" (any ASCII case)
// that have no project.json and hold at least one file somewhere below.
std::vector<OrphanWork> ScanOrphans(const std::filesystem::path& archive);

}  // namespace orva::files
