// The local asset protocol: asset://localhost/<percent-encoded absolute path>
// serves one file of the machine to the page, with byte ranges (so that a
// local video can be seeked) and its media type. Only files under the
// allowed roots, or single files the user picked or dropped, are served;
// everything else is refused.
//
// Threading: AssetScope is safe from any thread; ServeAsset blocks on file
// reads (run it off the UI thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orva::capability {

namespace fs = std::filesystem;

inline constexpr const char kAssetRefused[] = "asset not allowed: ";
inline constexpr const char kAssetMissing[] = "asset not found: ";
inline constexpr const char kAssetUnreadable[] = "asset not readable: ";
inline constexpr const char kAssetBadAddress[] = "asset address invalid: ";

// The folders and single files the protocol may read. Paths are kept in
// canonical form (symbolic links resolved), so a link inside a root that
// points outside it is refused.
class AssetScope {
 public:
  // A folder and everything below it; it need not exist yet. False for a
  // relative path and for the file system's root.
  bool AllowRoot(const fs::path& folder);
  // False when the path is no regular file.
  bool AllowFile(const fs::path& file);
  // True for an existing file under an allowed root or allowed by itself.
  bool Allows(const fs::path& path) const;

 private:
  mutable std::mutex mu_;
  std::set<fs::path> roots_;
  std::set<fs::path> files_;
};

// The file an address's path names ("/%2Fhome%2Fa.mp4" or "/home/a.mp4");
// none when it is not absolute or holds a NUL.
std::optional<fs::path> AssetPathFromUri(std::string_view uri_path);

// The media type that goes with a file name's extension.
std::string MediaTypeFor(const fs::path& file);

// A "Range: bytes=…" header against a file of `size` bytes.
struct RangeRequest {
  enum Kind {
    kWhole,          // no header, or one that is not a single byte range
    kRange,          // first..last (inclusive)
    kUnsatisfiable,  // answer 416
  } kind = kWhole;
  uint64_t first = 0;
  uint64_t last = 0;
};
RangeRequest ParseRange(std::string_view header, uint64_t size);

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
};

// Most bytes of one ranged answer; an open range ("bytes=0-") gets at most
// this much, as HTTP allows, and the player asks for the rest.
inline constexpr uint64_t kMaxRangeAnswer = 8ull * 1024 * 1024;

// Where an answer's body comes from: `count` bytes of `file` from `first`.
struct AssetBodySource {
  fs::path file;
  uint64_t first = 0;
  uint64_t count = 0;
};

// One request decided without reading the body: `head` holds the status and
// headers (and the whole body of a refusal); `source`, when set, says which
// bytes the body is. `max_range` caps a ranged answer.
struct AssetPlan {
  AssetAnswer head;
  std::optional<AssetBodySource> source;
};
AssetPlan PlanAsset(const AssetScope& scope, std::string_view method, std::string_view uri_path,
                    std::string_view range_header, uint64_t max_range = kMaxRangeAnswer);

// Answers one GET or HEAD of the protocol: PlanAsset, then the body read.
AssetAnswer ServeAsset(const AssetScope& scope, std::string_view method, std::string_view uri_path,
                       std::string_view range_header);

}  // namespace orva::capability
