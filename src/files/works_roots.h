// Where works live: the archive root (with the migration of the legacy
// archive folder), the workspace root below it or below the user's custom
// root, the line folders and safe folder names. Nothing is cached: every
// call resolves afresh. Safe to call from any thread; overlapping
// resolutions may copy one legacy entry twice (a copy never overwrites).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/host.h"
#include "base/result.h"

namespace orva::files {

namespace fs = std::filesystem;

// Places the archive may live. Desktop systems with drive letters list their
// non-system drives as candidates; on Linux there are none and the system
// location is the user's home folder.
struct ArchiveLocations {
  std::vector<fs::path> candidates;  // tried in order; the first that exists wins
  fs::path system;                   // used when no candidate exists
};

// The archive locations of this machine: no candidates; the system location
// is $HOME (the password database's home folder when HOME is unset, else "/").
ArchiveLocations SystemArchiveLocations();

// The first existing candidate joined with `sub`, else the system location
// joined with `sub`. Never fails.
fs::path PickArchiveDrive(const ArchiveLocations& where, const fs::path& sub);

// Sub-paths of the archive root and of its legacy folder.
inline constexpr const char kArchiveSubPath[] = "KSPV-data/Palvoria-存档";
inline constexpr const char kLegacyArchiveSubPath[] = "Palvoria-存档";
inline constexpr const char kWorkspaceFolder[] = "skill-data";

// The archive root after migrating the legacy folder into it: a missing
// archive root takes the legacy folder by one rename (its parent is created
// first); otherwise the legacy entries missing in the archive root are
// copied, and inside "skill-data" those missing at its first level. Existing
// entries are never touched. When the rename fails the legacy folder is
// answered. Migration errors are not reported; they end the migration.
fs::path ArchiveRoot(const ArchiveLocations& where);

// The application identifier of this build, and the one for which the
// acceptance-test archive root applies.
std::string AppIdentifier();
inline constexpr const char kAcceptanceIdentifier[] = "com.palvo.workshop.piacceptance";

// None unless `app_identifier` is the acceptance identifier; then the
// absolute path in KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT, or its error text.
Result<std::optional<fs::path>> AcceptanceArchiveRoot(std::string_view app_identifier);

// Everything the root resolution depends on, so that tests can supply it.
struct RootContext {
  std::string app_identifier;
  ArchiveLocations locations;
  fs::path app_data_dir;  // fallback base of the workspace root
};

// The context of the running program.
RootContext SystemRootContext(const ipc::AppHandle& app);

// "<base>/skill-data", where base is the acceptance root, else the trimmed
// custom root (blank is absent), else the archive root. The folder is
// created and probed with a ".write_test" file; when either fails the answer
// is "<app data>/skill-data" (neither created nor probed).
Result<fs::path> WorkspaceRoot(const RootContext& ctx, const std::optional<std::string>& custom_root);

// "skill-data" compared ignoring ASCII case.
bool IsWorkspaceFolderName(std::string_view name);

// `base` joined with ".palvo", ".comic", ".ecom" or ".drama" for the four
// product lines (exact case); `base` itself for anything else.
fs::path LineFolder(const fs::path& base, const std::optional<std::string>& line);

// The last component of `name` ("/" and "\" both separate; trailing
// separators ignored); "default" when it is empty, ".", "..", a bare drive
// ("C:") or not valid UTF-8.
std::string SafeFolderName(std::string_view name);

}  // namespace orva::files
