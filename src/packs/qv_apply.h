// Making a downloaded, verified QV pack the active one: the checks against
// its update manifest, the application and the active pack, the rotation of
// the writable slot files (the previously active pack stays as the restore
// point) and the switch of the active snapshot.
//
// Slot files are only ever replaced by a flushed temporary file renamed
// over them, so each is wholly the old or wholly the new pack.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "packs/pack_records.h"
#include "base/result.h"
#include "packs/pack_store.h"
#include "packs/protected_pack.h"

namespace orva::packs {

// The pack's version and minimum application version must equal the
// manifest's (as texts), the application must reach that minimum, and the
// pack may not be older than the active version. First failure wins.
Status QvCheckCompatibility(const CoreManifest& pack, const HotUpdateManifest& update,
                              std::string_view app_version, std::string_view active_version);

// Writes `bytes` to `target` through a flushed temporary sibling and a
// rename; the target is untouched on failure. `label` names the slot in the
// error texts. The parent folder is synced after the rename.
Status AtomicReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                           const std::string& label);

// The bytes of a slot file, provided it still holds exactly the pack that
// `active` was loaded from (manifest and every file).
Result<std::string> QvCheckUnchanged(const std::filesystem::path& path, const ProtectedPack& active,
                                       const std::string& label, const PackKeys& keys);

// Writes core.download, keeps the active pack as the restore point in
// core.backup.dat (when it came from the current slot), writes
// core.current.dat and removes core.download.
Status QvCommitPackage(const std::filesystem::path& slot_dir, std::string_view bytes,
                         const ProtectedPack& active, const PackKeys& keys);

// Under the store's build lock: checks the new pack against the active
// snapshot, commits the slot files and stores the pack (source "current")
// as the active snapshot. On failure the active snapshot is unchanged.
Result<PackRef> QvApplyHotUpdate(PackStore& store, ProtectedPack pack,
                                    const HotUpdateManifest& update, std::string_view app_version,
                                    const std::filesystem::path& slot_dir, std::string_view bytes,
                                    const PackKeys& keys);

}  // namespace orva::packs
