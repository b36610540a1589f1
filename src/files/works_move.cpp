/*
 * Renames work folders and moves orphaned ones from the archive into the workspace. Both
 * operations find the source, pick a free target name and go through RetriedRename, which does its
 * renaming and waiting through the MoveOps it is given. The answer is the name the folder ended up
 * with. The one piece of changeable shared state is the override pointer that SystemMoveOps
 * consults.
 */
#include "files/works_move.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/os_error.h"

namespace orva::files {
namespace {

constexpr char kRenameFailedText[] =
    "重命名失败（文件夹被占用，已自动重试 5 次仍失败，请关闭正在使用该作品的程序后重试）：";
constexpr char kImportFailedText[] = "移入失败（文件夹被占用，已重试 5 次）：";
constexpr char kNoArchiveText[] = "无法定位存档根";
constexpr char kBadDirNameText[] = "非法目录名";
constexpr char kSourceMissingText[] = "源作品夹不存在（可能已被移动）";
// The two failure texts above name this count, so they have to change with it.
constexpr int kRenameAttempts = 5;
constexpr std::chrono::milliseconds kPauseStep{150};

const MoveOps& RealMoveOps() {
  static const MoveOps ops{
      [](const fs::path& from, const fs::path& to) {
        // The target name was found free; whatever appears there meanwhile
        // is never replaced.
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
          return std::error_code();
        }
        return std::error_code(errno, std::generic_category());
      },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
  return ops;
}

// Points into a living TEST_ScopedMoveOps and owns nothing; null selects the real operations.
std::atomic<const MoveOps*> g_override{nullptr};

// Follows links, so a dangling link counts as missing here, while UniqueTargetName treats its name
// as taken.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Creates `dir` with its parents; a file standing in its place is an error.
Status CreateFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(base::OsErrorText(ec));
  if (!fs::is_directory(dir, ec)) return Err(base::OsErrorText(ENOTDIR));
  return Ok();
}

}  // namespace

const MoveOps& SystemMoveOps() {
  if (const MoveOps* ops = g_override.load()) return *ops;
  return RealMoveOps();
}

TEST_ScopedMoveOps::TEST_ScopedMoveOps(MoveOps ops) : ops_(std::move(ops)) {
  // Keeping the former pointer lets overrides nest, provided they are destroyed in reverse order.
  previous_ = g_override.exchange(&ops_);
}

TEST_ScopedMoveOps::~TEST_ScopedMoveOps() { g_override.store(previous_); }

std::string UniqueTargetName(const fs::path& folder, const std::string& wanted) {
  std::string candidate = wanted;
  for (int n = 2;; ++n) {
    // Anything of that name counts, a dangling link too: a folder cannot be
    // renamed onto it.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / candidate, ec))) return candidate;
    // Built from wanted each time, so the names run "a", "a-2", "a-3" and not "a-2-3".
    candidate = wanted + "-" + std::to_string(n);
  }
}

// Pauses 150, 300, 450 and 600 ms between the five attempts, 1.5 s in all, with none after the
// last. Any error is retried, and the last one is returned.
std::error_code RetriedRename(const MoveOps& ops, const fs::path& from, const fs::path& to) {
  std::error_code last;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    last = ops.rename(from, to);
    if (!last) return {};
    if (attempt < kRenameAttempts) ops.sleep(kPauseStep * attempt);
  }
  return last;
}

Result<std::string> RenameWork(const RootContext& ctx, const MoveOps& ops, const std::string& old_name,
                                const std::string& new_name, const std::optional<std::string>& custom_root,
                                const std::optional<std::string>& line) {
  auto workspace = WorkspaceRoot(ctx, custom_root);
  if (!workspace) return workspace.take_error();
  fs::path base = LineFolder(*workspace, line);
  std::string from = SafeFolderName(old_name);
  std::string to = SafeFolderName(new_name);
  fs::path source = base / from;
  // Compared after both names were made safe. Without this case the folder would block its own
  // name and be renamed to "x-2".
  if (to == from) {
    if (Status s = CreateFolder(source); !s) return s.take_error();
    return to;
  }
  std::string final_name = UniqueTargetName(base, to);
  // With nothing to rename, an empty folder is created under the new name and the call succeeds.
  if (!Exists(source)) {
    if (Status s = CreateFolder(base / final_name); !s) return s.take_error();
    return final_name;
  }
  if (std::error_code ec = RetriedRename(ops, source, base / final_name)) {
    return Err(kRenameFailedText + base::OsErrorText(ec));
  }
  return final_name;
}

Result<std::string> ImportOrphan(const RootContext& ctx, const MoveOps& ops, const std::string& dir_name,
                                  const std::optional<std::string>& custom_root) {
  auto workspace = WorkspaceRoot(ctx, custom_root);
  if (!workspace) return workspace.take_error();
  fs::path archive = workspace->parent_path();
  if (archive.empty()) return Err(kNoArchiveText);
  std::string name = SafeFolderName(dir_name);
  // The workspace lies in the archive too, so its folder name is refused before it can become the
  // source of a move.
  if (IsWorkspaceFolderName(name)) return Err(kBadDirNameText);
  fs::path source = archive / name;
  if (!Exists(source)) return Err(kSourceMissingText);
  fs::path palvo = LineFolder(*workspace, std::string("palvo"));
  // A rename does not create missing parents, so the receiving folder has to exist first.
  if (Status s = CreateFolder(palvo); !s) return s.take_error();
  std::string final_name = UniqueTargetName(palvo, name);
  if (std::error_code ec = RetriedRename(ops, source, palvo / final_name)) {
    return Err(kImportFailedText + base::OsErrorText(ec));
  }
  return final_name;
}

}  // namespace orva::files
