// The QV pack: its kind, its slot files, the choice of the active slot and
// the process-wide active snapshot. The snapshot is built on first use from
// the best verified slot and replaced by a reload or a hot update.
//
// One store exists per pack location (resource folder and data root) for the
// life of the process; the program has one location, tests use several.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/host.h"
#include "base/result.h"
#include "packs/pack_store.h"

namespace orva::packs {

inline const PackKind kQvKind{"PVQV01", "QV"};
inline const PackNames kQvNames{"Palvorium", "QV"};

// Where the QV slots live.
struct QvLocation {
  std::filesystem::path resource_dir;        // holds resources/core.base.dat; empty: unknown
  std::optional<std::filesystem::path> exe_dir;  // holds ProtectedData/
};

QvLocation QvLocationOf(const ipc::AppHandle& app);

// The writable slot folder: <exe_dir>/ProtectedData.
std::optional<std::filesystem::path> QvSlotDir(const QvLocation& where);

// Opens QV pack bytes with the program's QV keys and sets `source`.
Result<ProtectedPack> QvVerifyPack(std::string_view bytes, const std::string& source);
Result<ProtectedPack> QvVerifyPack(std::string_view bytes, const std::string& source,
                                     const PackKeys& keys);

// Reads a whole slot file and verifies it.
Result<ProtectedPack> QvOpenPackFile(const std::filesystem::path& path, const std::string& source,
                                        const PackKeys& keys);

// Opens the base slot (required) and the current and backup slots (skipped
// when missing or invalid) and answers the one with the newest version; on
// equal versions base, then current, then backup.
Result<ProtectedPack> QvBuildSnapshot(const QvLocation& where, const PackKeys& keys);

// The process-wide store of a location.
PackStore& QvStore(const QvLocation& where);

// The active snapshot, built on first use.
Result<PackRef> QvCurrentSnapshot(const ipc::AppHandle& app);
Result<std::optional<PackRef>> QvSnapshotRead(const ipc::AppHandle& app);
Result<PackRef> QvSnapshotStore(const ipc::AppHandle& app, ProtectedPack pack);

// Rebuilds the snapshot from the slot files; the previous one stays active
// when that fails.
Result<PackManifestInfo> QvReload(const ipc::AppHandle& app);

}  // namespace orva::packs
