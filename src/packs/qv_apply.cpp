/*
 * Puts an already verified pack in force by rotating files on disk and then swapping the in-memory
 * snapshot. QvApplyHotUpdate holds the store's build lock throughout: it reads the active pack,
 * checks versions, hands the bytes to QvCommitPackage and stores the pack only after that
 * succeeds. Slot files are written through AtomicReplaceFile, and QvCheckUnchanged re-verifies the
 * slot the active pack came from. The active pack's `source` text decides which slot is checked
 * and whether a backup is made.
 */
#include "packs/qv_apply.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/os_error.h"
#include "packs/qv_store.h"
#include "packs/version.h"

namespace orva::packs {
namespace {

namespace fs = std::filesystem;

constexpr char kDownloadFile[] = "core.download";
constexpr char kCurrentFile[] = "core.current.dat";
constexpr char kBackupFile[] = "core.backup.dat";
constexpr char kDownloadLabel[] = "QV 下载包";
constexpr char kCurrentLabel[] = "QV 当前包";
constexpr char kBackupLabel[] = "QV 备份包";

// The slot texts: `before`, the slot's label, `middle`, then the detail
// ("创建 QV 当前包 临时文件失败: ...").
std::string Labelled(const char* before, const std::string& label, const char* middle,
                     const std::string& detail) {
  return before + label + middle + detail;
}

bool SamePack(const ProtectedPack& a, const ProtectedPack& b) {
  const CoreManifest& m = a.manifest;
  const CoreManifest& n = b.manifest;
  if (m.id != n.id || m.displayName != n.displayName || m.version != n.version ||
      m.minAppVersion != n.minAppVersion || m.entry != n.entry) {
    return false;
  }
  // The size test must come first: the loop checks only `i` against its end, so a shorter `b`
  // would be read past its last entry. `source` is left out of the comparison.
  if (a.files.size() != b.files.size()) return false;
  for (auto i = a.files.begin(), j = b.files.begin(); i != a.files.end(); ++i, ++j) {
    if (i->first != j->first || i->second != j->second) return false;
  }
  return true;
}

// Makes a rename durable; a folder that cannot be synced loses nothing now.
void SyncFolder(const fs::path& dir) {
  // fsync on the file covers its contents, not the folder entry that the rename changed; that
  // needs a sync of the folder itself.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(base::OsErrorText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// The whole file, or the system error's text.
Result<std::string> ReadWhole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(base::OsErrorText(errno));
  std::string out;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read error is kept first.
      const int e = errno;
      ::close(fd);
      return Err(base::OsErrorText(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Status QvCheckCompatibility(const CoreManifest& pack, const HotUpdateManifest& update,
                              std::string_view app_version, std::string_view active_version) {
  if (pack.version != update.version) return Err("QV 更新清单版本与包内版本不一致");
  if (pack.minAppVersion != update.minAppVersion) return Err("QV 更新清单与签名包的最低软件版本不一致");
  if (!VersionAtLeast(app_version, pack.minAppVersion)) {
    return Err("QV " + pack.version + " 需要软件版本至少为 " + pack.minAppVersion);
  }
  // Equality passes, so the active version can be installed again: with 1.3 active, 1.3 and 1.4 go
  // on and 1.2 is refused.
  if (!VersionAtLeast(pack.version, active_version)) return Err("拒绝安装低于当前版本的 QV 包");
  return Ok();
}

Status AtomicReplaceFile(const fs::path& target, std::string_view bytes, const std::string& label) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return Err(Labelled("", label, " 路径缺少父目录: ", target.string()));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err(Labelled("创建 ", label, " 目录失败: ", base::OsErrorText(ec)));

  // ".tmp" and six random characters; O_EXCL never reuses a name.
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string name = ".tmp";
    // sizeof counts the closing NUL, so the bound is 62 and the index runs from 0 to 61.
    for (int i = 0; i < 6; ++i) name.push_back(kChars[randombytes_uniform(sizeof kChars - 1)]);
    tmp = parent / name;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a name collision is worth another try; other errors leave the loop with errno intact
    // for the text below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Err(Labelled("创建 ", label, " 临时文件失败: ", base::OsErrorText(errno)));

  // Callers build `detail` from errno before this runs, since close and unlink may change it.
  auto fail = [&](const char* before, const std::string& detail) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Err(Labelled(before, label, " 临时文件失败: ", detail));
  };
  if (Status st = WriteAll(fd, bytes); !st) {
    return fail("写入 ", st.error() + ": " + tmp.string());
  }
  // The contents must reach the disk before the rename; otherwise a crash could leave the slot's
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail("同步 ", base::OsErrorText(errno));
  ::close(fd);
  fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const std::string detail = base::OsErrorText(errno);
    ::unlink(tmp.c_str());
    return Err(Labelled("原子替换 ", label, " 失败: ", detail));
  }
  SyncFolder(parent);
  return Ok();
}

Result<std::string> QvCheckUnchanged(const fs::path& path, const ProtectedPack& active,
                                       const std::string& label, const PackKeys& keys) {
  auto read = ReadWhole(path);
  if (!read) return Err(Labelled("读取 ", label, " 失败: ", read.error()));
  std::string bytes = std::move(*read);
  // The bytes verified here are the ones returned, so the backup is written from what was checked
  // and not from a second read.
  auto pack = QvVerifyPack(bytes, active.source, keys);
  if (!pack) return Err(Labelled("验证 ", label, " 失败: ", pack.error()));
  if (!SamePack(*pack, active)) return Err(label + " 已在加载后发生变化，拒绝覆盖当前恢复点");
  return bytes;
}

Status QvCommitPackage(const fs::path& dir, std::string_view bytes, const ProtectedPack& active,
                         const PackKeys& keys) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(base::OsErrorText(ec));
  if (Status st = AtomicReplaceFile(dir / kDownloadFile, bytes, kDownloadLabel); !st) return st;

  // With 1.3 in current, 1.2 in backup and 1.4 arriving, backup becomes 1.3 and then current
  // becomes 1.4. Backup goes first: a stop between the two steps leaves 1.3 in both slots, while
  // the other order would leave it in neither.
  if (active.source == "current") {
    auto old = QvCheckUnchanged(dir / kCurrentFile, active, kCurrentLabel, keys);
    if (!old) return old.take_error();
    if (Status st = AtomicReplaceFile(dir / kBackupFile, *old, kBackupLabel); !st) return st;
  } else if (active.source == "backup") {
    // The active pack already sits in the backup slot, so it is checked there and left in place;
    // only current is overwritten.
    auto old = QvCheckUnchanged(dir / kBackupFile, active, kBackupLabel, keys);
    if (!old) return old.take_error();
  } else if (active.source != "base") {
    return Err("未知 QV 活动包来源: " + active.source);
  }
  if (Status st = AtomicReplaceFile(dir / kCurrentFile, bytes, kCurrentLabel); !st) return st;

  std::error_code rm_ec;
  fs::remove(dir / kDownloadFile, rm_ec);
  if (rm_ec) {
    // The commit stands; the stale download is replaced by the next one.
    std::fprintf(stderr, "remove committed QV download file failed: %s\n",
                 base::OsErrorText(rm_ec).c_str());
  }
  return Ok();
}

Result<PackRef> QvApplyHotUpdate(PackStore& store, ProtectedPack pack, const HotUpdateManifest& update,
                                    std::string_view app_version, const fs::path& slot_dir,
                                    std::string_view bytes, const PackKeys& keys) {
  auto lock = store.LockBuild();
  if (!lock) return lock.take_error();
  // The active pack is read after the lock is taken, so the version check runs against the pack
  // really being replaced, even if the caller checked earlier.
  auto held = store.Read();
  if (!held) return held.take_error();
  if (!*held) return Err("QV 当前快照不存在");
  const PackRef active = **held;
  if (Status st = QvCheckCompatibility(pack.manifest, update, app_version, active->manifest.version); !st) {
    return st.take_error();
  }
  if (Status st = QvCommitPackage(slot_dir, bytes, *active, keys); !st) return st.take_error();
  // Matches the slot just written: the next QvCommitPackage uses this text to find
  // core.current.dat and compare it with this pack.
  pack.source = "current";
  return store.Store(std::move(pack));
}

}  // namespace orva::packs
