/*
 * Gathers the folders the asset scope starts with in one ordered list, then allows them one by
 * one. The archive entry is always added, while the other three depend on the arguments or on
 * detection, so the list holds one to four paths.
 */
#include "capability/asset_roots.h"

#include "files/works_roots.h"
#include "media/jianying.h"

namespace orva::capability {

std::vector<std::filesystem::path> DefaultAssetRoots(const std::optional<std::filesystem::path>& data_root,
                                                     const std::filesystem::path& app_data_dir) {
  std::vector<std::filesystem::path> roots;
  if (data_root && !data_root->empty()) roots.push_back(*data_root);
  // Where the archive is or will be; resolving it here would migrate it.
  roots.push_back(files::PickArchiveDrive(files::SystemArchiveLocations(), files::kArchiveSubPath));
  if (!app_data_dir.empty()) roots.push_back(app_data_dir);
  // Detection runs again on each call, so the result follows the machine's present state.
  if (auto drafts = media::JyDetectDraftRoot()) roots.emplace_back(*drafts);
  return roots;
}

void AllowDefaultAssetRoots(AssetScope& scope, const std::optional<std::filesystem::path>& data_root,
                            const std::filesystem::path& app_data_dir) {
  for (const auto& root : DefaultAssetRoots(data_root, app_data_dir)) scope.AllowRoot(root);
}

}  // namespace orva::capability
