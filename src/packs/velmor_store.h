// The velmor pack: one bundled file, loaded on first use and kept for the
// life of the process (per resource folder). No slots, no updates.
#pragma once

#include <filesystem>

#include "ipc/host.h"
#include "base/result.h"
#include "packs/pack_store.h"

namespace orva::packs {

inline const PackKind kVelmorKind{"VLR001", "VLR"};
inline const PackNames kVelmorNames{"内容核心", "VLR"};

// Locates, reads, verifies and opens resources/velmor.dat; source "bundled".
Result<ProtectedPack> VelmorLoadPack(const std::filesystem::path& resource_dir, const PackKeys& keys);

// The loaded pack, loaded on first use; a failed load is retried next time.
Result<PackRef> VelmorPack(const ipc::AppHandle& app);

}  // namespace orva::packs
