// Reconciliation of the presets installed with the program into the user's
// site folder. It runs only when the package key (program version plus every
// preset's id and hash) differs from the one recorded in the state file;
// it keeps a user's strictly newer copy of a preset and removes the files of
// presets an earlier version shipped and this one does not. The state is
// written only after everything else succeeded. Serialised by one
// process-wide lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sites/site_store.h"

namespace orva::sites {

// The application's own version text.
std::string AppVersionText();

// SHA-256 over the tag, the version and each preset's id and hash.
std::string PresetPackageKey(std::string_view version, const std::vector<ApiSiteSource>& presets);

struct PresetSeedState {
  uint32_t schemaVersion = 1;
  std::string packageKey;
  std::vector<std::string> managedIds;
};

// Strict reading of the state text (fields present once, typed, nothing
// after the object); the reader's message on failure.
Result<PresetSeedState> ParsePresetState(std::string_view text);
std::string WritePresetState(const PresetSeedState& state);

struct PresetPaths {
  std::filesystem::path presets_dir;  // installed presets
  std::filesystem::path sites_dir;    // the user's site folder
  std::filesystem::path state_file;   // UserData/state/api-site-presets.json
};

// Brings the site folder up to the presets of `version`; the first failure
// text otherwise.
Status ReconcilePresets(const PresetPaths& paths, std::string_view version);

}  // namespace orva::sites
