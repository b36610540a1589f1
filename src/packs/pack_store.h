// The in-memory store of one pack kind: a process-wide slot holding the
// active snapshot (a shared, never-changed ProtectedPack) and the build lock
// that serialises building and replacing it. Readers copy the reference under
// the slot's mutex and read without any lock, so a replaced snapshot stays
// intact until its last reader lets go. Lock order: build lock, then slot.
//
// Also the read operations that both packs' commands share.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packs/pack_records.h"
#include "base/result.h"
#include "packs/protected_pack.h"
#include "packs/virtual_path.h"

namespace orva::packs {

using PackRef = std::shared_ptr<const ProtectedPack>;
using PackBuilder = std::function<Result<ProtectedPack>()>;

class PackStore {
 public:
  // `label` names the kind in the lock texts ("{label} 构建锁异常",
  // "{label} 缓存锁异常").
  explicit PackStore(std::string label) : label_(std::move(label)) {}

  // The held snapshot, if any.
  Result<std::optional<PackRef>> Read() const;
  // Replaces the held snapshot; readers of the previous one keep theirs.
  Result<PackRef> Store(ProtectedPack pack);
  // The held snapshot, built with `build` on first use. Concurrent first
  // uses build once; a failed build stores nothing, so the next use retries.
  Result<PackRef> Current(const PackBuilder& build);
  // Builds anew and replaces the held snapshot; on failure the previous one
  // stays active.
  Result<PackRef> Rebuild(const PackBuilder& build);
  // The build lock, for callers that replace the snapshot themselves.
  Result<std::unique_lock<std::mutex>> LockBuild();

 private:
  std::string label_;
  std::mutex build_mu_;
  mutable std::mutex slot_mu_;
  std::optional<PackRef> slot_;
};

// The display root and the tag of a pack's virtual paths; the tag also
// names the pack in the read errors.
struct PackNames {
  std::string root_label;
  std::string tag;
};

PackManifestInfo PackManifestInfoOf(const ProtectedPack& pack);

// Direct children of a folder, by byte order of their names; [] for a file
// or a missing folder.
Result<std::vector<PackDirEntry>> PackListDir(const ProtectedPack& pack, const PackNames& names,
                                                std::string_view path);

// Whether the path is the root, a file or a folder holding a file.
Result<bool> PackExists(const ProtectedPack& pack, const PackNames& names, std::string_view path);

// A text window of one file (offset 0 and 16,000 characters by default).
Result<TextWindow> PackReadFile(const ProtectedPack& pack, const PackNames& names,
                                  std::string_view path, std::optional<uint64_t> offset,
                                  std::optional<uint64_t> max_chars);

// Reads a whole pack file; errors are "{path}: {system error}". A file
// longer than any pack is not read: it answers the opener's length error.
Result<std::string> ReadPackFile(const std::filesystem::path& path, const PackKind& kind);

}  // namespace orva::packs
