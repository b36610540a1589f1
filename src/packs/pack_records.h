// The records the pack commands write and read: a window of a pack text and
// the hot-update manifest (also an argument). Members in declared order,
// absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace orva::packs {

struct TextWindow {
  std::string content;
  std::string path;
  uint64_t offset = 0;
  std::optional<uint64_t> nextOffset;  // truncated == nextOffset.has_value()
  uint64_t totalChars = 0;
};

struct HotUpdateManifest {
  std::string id;
  std::string version;
  std::string minAppVersion;
  std::string url;
  std::string sha256;
  std::optional<std::string> releasedAt;
};

Json ToJson(const TextWindow& r);
Json ToJson(const HotUpdateManifest& r);

// The manifest, or the JSON reader's description of the problem.
Result<HotUpdateManifest> ReadHotUpdateManifest(const Json& v);
// The same reader in the form a record argument takes.
Result<Json> ReadHotUpdateManifestArg(const Json& v);

}  // namespace orva::packs
