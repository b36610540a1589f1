// The folders the asset protocol serves from the start: the data root beside
// the executable, the works archive, the per-user data folder and the
// Jianying draft root when one is found.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "capability/asset_protocol.h"

namespace orva::capability {

std::vector<std::filesystem::path> DefaultAssetRoots(const std::optional<std::filesystem::path>& data_root,
                                                     const std::filesystem::path& app_data_dir);

// Allows each of them in `scope`.
void AllowDefaultAssetRoots(AssetScope& scope, const std::optional<std::filesystem::path>& data_root,
                            const std::filesystem::path& app_data_dir);

}  // namespace orva::capability
