#include "files/works_roots.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/product.h"
#include "base/path_segments.h"
#include "files/skills_folder.h"
#include "files/text_encoding.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::files {
namespace {

constexpr char kAcceptanceVar[] = "KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT";
constexpr char kAcceptanceMissingText[] = "KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT is required for Pi acceptance";
constexpr char kAcceptanceBadText[] =
    "KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT must be a non-empty absolute path for Pi acceptance";
constexpr char kNoAppDataText[] = "无法确定应用数据目录";
constexpr char kWriteProbe[] = ".write_test";

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

bool IsRealFolder(const fs::directory_entry& entry) {
  std::error_code ec;
  return fs::is_directory(entry.symlink_status(ec));
}

// Copies one legacy entry to a target that does not exist yet: folders with
// copy_dir_recursive, regular files (links followed) as files. Other kinds
// (FIFOs, sockets, devices) are skipped so that the migration cannot hang.
bool CopyMissingEntry(const fs::directory_entry& entry, const fs::path& target) {
  if (IsRealFolder(entry)) return CopyDirRecursive(entry.path(), target).ok();
  std::error_code ec;
  if (!fs::is_regular_file(entry.status(ec))) return true;
  fs::copy_file(entry.path(), target, fs::copy_options::skip_existing, ec);
  return !ec;
}

// Copies the entries of `from` that are missing in `to`; the real folder
// named "skill-data" present on both sides is merged one level deep.
// Answers false at the first failure, which ends the migration.
bool CopyMissing(const fs::path& from, const fs::path& to, bool merge_workspace) {
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    fs::path name = entry.path().filename();
    fs::path target = to / name;
    std::error_code st_ec;
    fs::file_status target_status = fs::status(target, st_ec);
    if (!fs::exists(target_status)) {
      if (!CopyMissingEntry(entry, target)) return false;
    } else if (merge_workspace && name == kWorkspaceFolder && IsRealFolder(entry)) {
      if (!CopyMissing(entry.path(), target, false)) return false;
    }
  }
  return !ec;
}

fs::path HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// Creates `dir` and writes and removes an empty probe file in it.
bool UsableWorkspace(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  fs::path probe = dir / kWriteProbe;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  fs::remove(probe, ec);  // a probe left behind harms nothing
  return true;
}

}  // namespace

ArchiveLocations SystemArchiveLocations() { return ArchiveLocations{{}, HomeFolder()}; }

fs::path PickArchiveDrive(const ArchiveLocations& where, const fs::path& sub) {
  for (const fs::path& candidate : where.candidates) {
    if (Exists(candidate)) return candidate / sub;
  }
  return where.system / sub;
}

fs::path ArchiveRoot(const ArchiveLocations& where) {
  fs::path root = PickArchiveDrive(where, kArchiveSubPath);
  fs::path legacy = PickArchiveDrive(where, kLegacyArchiveSubPath);
  std::error_code ec;
  // Only a legacy folder is migrated; a file of that name is not an archive.
  if (!fs::is_directory(legacy, ec)) return root;
  if (!Exists(root)) {
    // The archive root sits one level deeper than the legacy folder, so its
    // parent may be missing; the rename needs it.
    fs::create_directories(root.parent_path(), ec);
    if (ec) return legacy;
    fs::rename(legacy, root, ec);
    return ec ? legacy : root;
  }
  fs::create_directories(root, ec);
  if (ec) return root;
  CopyMissing(legacy, root, true);
  return root;
}

std::string AppIdentifier() { return kIdentifier; }

Result<std::optional<fs::path>> AcceptanceArchiveRoot(std::string_view app_identifier) {
  if (app_identifier != kAcceptanceIdentifier) return std::optional<fs::path>();
  const char* value = std::getenv(kAcceptanceVar);
  if (value == nullptr) return Err(kAcceptanceMissingText);
  fs::path path(value);
  if (path.empty() || !path.is_absolute()) return Err(kAcceptanceBadText);
  return std::optional<fs::path>(path);
}

RootContext SystemRootContext(const ipc::AppHandle& app) {
  return RootContext{AppIdentifier(), SystemArchiveLocations(), app.app_data_dir};
}

Result<fs::path> WorkspaceRoot(const RootContext& ctx, const std::optional<std::string>& custom_root) {
  auto acceptance = AcceptanceArchiveRoot(ctx.app_identifier);
  if (!acceptance) return acceptance.take_error();
  fs::path base;
  if (*acceptance) {
    base = **acceptance;
  } else if (std::string custom = custom_root ? std::string(base::TrimWhiteSpace(*custom_root)) : ""; !custom.empty()) {
    base = custom;
  } else {
    base = ArchiveRoot(ctx.locations);
  }
  fs::path candidate = base / kWorkspaceFolder;
  if (UsableWorkspace(candidate)) return candidate;
  if (ctx.app_data_dir.empty()) return Err(kNoAppDataText);
  return ctx.app_data_dir / kWorkspaceFolder;
}

bool IsWorkspaceFolderName(std::string_view name) {
  return base::EqualsIgnoreAsciiCase(name, kWorkspaceFolder);
}

fs::path LineFolder(const fs::path& base, const std::optional<std::string>& line) {
  if (!line) return base;
  if (*line == "palvo" || *line == "comic" || *line == "ecom" || *line == "drama") {
    return base / ("." + *line);
  }
  return base;
}

std::string SafeFolderName(std::string_view name) {
  size_t end = name.find_last_not_of("/\\");
  if (end == std::string_view::npos) return "default";
  std::string_view trimmed = name.substr(0, end + 1);
  size_t sep = trimmed.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1);
  bool bare_drive = last.size() == 2 && base::StartsWithDriveLetter(last);
  // A NUL would cut the name short at the system call, so that "..\0x"
  // became "..": such a name is refused like "..".
  if (last.empty() || last == "." || last == ".." || bare_drive ||
      last.find('\0') != std::string_view::npos || !base::IsValidUtf8(last)) {
    return "default";
  }
  return std::string(last);
}

}  // namespace orva::files
