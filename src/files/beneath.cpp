#include "files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "base/os_error.h"
#include "base/path_segments.h"
#include "files/file_io.h"
#include "files/path_guard.h"

namespace orva::files {
namespace {

// Links followed in one lookup before it counts as a loop (the kernel's own
// limit).
constexpr int kMaxLinks = 40;
// A lookup that raced a rename elsewhere in the tree is tried again.
constexpr int kRaceRetries = 8;

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_no_openat2{false};

// rel's names in order, "\" read as "/", empty names and "." dropped.
std::deque<std::string> Split(std::string_view rel) {
  std::deque<std::string> out;
  for (std::string_view part : base::SplitPathSegments(rel)) {
    if (!part.empty() && part != ".") out.emplace_back(part);
  }
  return out;
}

std::string Join(const std::deque<std::string>& names, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += names[i];
  }
  return out.empty() ? "." : out;
}

// openat2 below `dirfd`: the descriptor, or -errno (-ENOSYS without the call).
int OpenAt2(int dirfd, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if ((errno == EAGAIN || errno == EINTR) && attempt < kRaceRetries) continue;
    return -errno;
  }
}

// The component walk: each name looked up without following, each link's
// target read and spliced into the names still to walk. A ".." above the
// root or an absolute target answers -EXDEV, too many links -ELOOP.
int Walk(int rootfd, const std::string& rel, int flags, mode_t mode) {
  std::deque<std::string> todo = Split(rel);
  std::vector<UniqueFd> stack;  // folders entered below the root
  auto cur = [&] { return stack.empty() ? rootfd : stack.back().get(); };
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "..") {
      if (stack.empty()) return -EXDEV;
      stack.pop_back();
      continue;
    }
    struct stat st {};
    bool exists = ::fstatat(cur(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return -errno;
    if (exists && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return -ELOOP;
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
      ssize_t n = ::readlinkat(cur(), name.c_str(), target.data(), target.size());
      if (n < 0) return -errno;
      target.resize(static_cast<size_t>(n));
      if (target.empty()) return -ENOENT;
      if (target[0] == '/') return -EXDEV;
      std::deque<std::string> spliced = Split(target);
      // Split drops "." and empty names only; ".." stays for the walk.
      todo.insert(todo.begin(), spliced.begin(), spliced.end());
      continue;
    }
    if (todo.empty()) {
      // The last name: O_NOFOLLOW, so a link put there meanwhile is not followed.
      int fd = ::openat(cur(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) return errno == ELOOP ? -EXDEV : -errno;
      return fd;
    }
    if (!exists) return -ENOENT;
    int fd = ::openat(cur(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    stack.emplace_back(fd);
  }
  int fd = ::openat(cur(), ".", flags | O_CLOEXEC, mode);
  return fd < 0 ? -errno : fd;
}

int OpenRaw(int rootfd, const std::string& rel, int flags, mode_t mode) {
  if (!g_force_walk.load() && !g_no_openat2.load()) {
    std::deque<std::string> names = Split(rel);
    int fd = OpenAt2(rootfd, Join(names, names.size()), flags, mode);
    if (fd != -ENOSYS) return fd;
    g_no_openat2.store(true);
  }
  return Walk(rootfd, rel, flags, mode);
}

std::string FaultText(int neg_errno, const std::string& rel) {
  int err = -neg_errno;
  if (err == EXDEV || err == ELOOP) return kEscapesRootText + rel;
  return base::OsErrorText(err);
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UniqueFd::close_checked() {
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

bool BeneathUsesOpenat2() { return !g_force_walk.load() && !g_no_openat2.load(); }
void TEST_ForceComponentWalk(bool on) { g_force_walk.store(on); }

Result<RootDir> RootDir::Open(const std::string& root, const std::string& rel, bool create) {
  // A NUL would cut the root short at the system boundary.
  if (root.empty() || root.find('\0') != std::string::npos) return Err(kEscapesRootText + rel);
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return RootDir(UniqueFd(fd));
  if (errno != ENOENT) return Err(base::OsErrorText(errno));

  // The longest prefix that exists, links followed, then the missing rest.
  std::deque<std::string> names = Split(root);
  std::string prefix = root[0] == '/' ? "/" : ".";
  UniqueFd base(::open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (base.get() < 0) return Err(base::OsErrorText(errno));
  size_t have = 0;
  for (size_t i = 1; i <= names.size(); ++i) {
    std::string path = (root[0] == '/' ? "/" : "") + Join(names, i);
    int d = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) break;
    base = UniqueFd(d);
    have = i;
  }
  // A ".." in a part that does not exist could land anywhere once made.
  for (size_t i = have; i < names.size(); ++i) {
    if (names[i] == "..") return Err(kEscapesRootText + rel);
  }
  if (!create) return Err(base::OsErrorText(ENOENT));
  for (size_t i = have; i < names.size(); ++i) {
    if (::mkdirat(base.get(), names[i].c_str(), 0777) != 0 && errno != EEXIST) return Err(base::OsErrorText(errno));
    int d = ::openat(base.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return Err(base::OsErrorText(errno == ELOOP ? ENOTDIR : errno));
    base = UniqueFd(d);
  }
  return RootDir(std::move(base));
}

Result<UniqueFd> RootDir::OpenBelow(const std::string& rel, int flags, mode_t mode) const {
  int fd = OpenRaw(fd_.get(), rel, flags, mode);
  if (fd < 0) return Err(FaultText(fd, rel));
  return UniqueFd(fd);
}

namespace {

// Whether an open descriptor is a regular file.
Result<bool> IsRegular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(base::OsErrorText(errno));
  return static_cast<bool>(S_ISREG(st.st_mode));
}

}  // namespace

Result<UniqueFd> RootDir::OpenFileForRead(const std::string& rel) const {
  // A path-only look first, so that a device is refused before any open of it
  // for reading (which may have effects of its own).
  auto probe = OpenBelow(rel, O_PATH);
  if (!probe) return probe.take_error();
  auto regular = IsRegular(probe->get());
  if (!regular) return regular.take_error();
  if (!*regular) return Err(kNotFileText);
  auto fd = OpenBelow(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fd.take_error();
  // The name may have been swapped for something else meanwhile.
  regular = IsRegular(fd->get());
  if (!regular) return regular.take_error();
  if (!*regular) return Err(kNotFileText);
  return fd;
}

Result<UniqueFd> RootDir::OpenFileForWrite(const std::string& rel, bool append) const {
  if (auto probe = OpenBelow(rel, O_PATH); probe) {
    auto regular = IsRegular(probe->get());
    if (!regular) return regular.take_error();
    if (!*regular) return Err(kNotFileText);
  }
  // No O_TRUNC here: the file is emptied only once it is known to be one.
  auto fd = OpenBelow(rel, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | (append ? O_APPEND : 0), 0666);
  // A FIFO without a reader answers ENXIO to a non-blocking open for writing.
  if (!fd) return fd.error() == base::OsErrorText(ENXIO) ? Err(kNotFileText) : fd.take_error();
  auto regular = IsRegular(fd->get());
  if (!regular) return regular.take_error();
  if (!*regular) return Err(kNotFileText);
  if (!append && ::ftruncate(fd->get(), 0) != 0) return Err(base::OsErrorText(errno));
  // Writes to a regular file never wait; the flag is dropped all the same.
  ::fcntl(fd->get(), F_SETFL, append ? O_APPEND : 0);
  return fd;
}

Status RootDir::MakeDirs(const std::string& rel) const {
  std::deque<std::string> names = Split(rel);
  UniqueFd parent;
  for (size_t i = 1; i <= names.size(); ++i) {
    std::string prefix = Join(names, i);
    int fd = OpenRaw(fd_.get(), prefix, O_PATH | O_DIRECTORY, 0);
    if (fd == -ENOENT) {
      int at = parent.get() >= 0 ? parent.get() : fd_.get();
      if (::mkdirat(at, names[i - 1].c_str(), 0777) != 0 && errno != EEXIST) return Err(base::OsErrorText(errno));
      fd = OpenRaw(fd_.get(), prefix, O_PATH | O_DIRECTORY, 0);
      // A name that exists but leads nowhere (a dangling link inside).
      if (fd == -ENOENT) return Err(base::OsErrorText(EEXIST));
    }
    if (fd < 0) return Err(FaultText(fd, rel));
    parent = UniqueFd(fd);
  }
  return Ok();
}

Result<UniqueFd> RootDir::OpenParent(const std::string& rel, bool create, std::string* leaf) const {
  std::deque<std::string> names = Split(rel);
  leaf->clear();
  if (!names.empty()) {
    *leaf = std::move(names.back());
    names.pop_back();
  }
  std::string parent = Join(names, names.size());
  if (create) {
    if (Status s = MakeDirs(parent); !s) {
      // Texts name the caller's path, not its parent.
      return s.error().rfind(kEscapesRootText, 0) == 0 ? Err(kEscapesRootText + rel) : s.take_error();
    }
  }
  int fd = OpenRaw(fd_.get(), parent, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return Err(FaultText(fd, rel));
  return UniqueFd(fd);
}

Status WriteFileBelow(const std::string& root, const std::string& rel, std::string_view bytes) {
  if (Status s = CheckRel(rel); !s) return s;
  auto dir = RootDir::Open(root, rel, true);
  if (!dir) return dir.take_error();
  std::string leaf;
  if (auto parent = dir->OpenParent(rel, true, &leaf); !parent) return parent.take_error();
  auto fd = dir->OpenFileForWrite(rel, false);
  if (!fd) return fd.take_error();
  if (Status s = WriteAll(fd->get(), bytes); !s) return s;
  if (!fd->close_checked()) return Err(base::OsErrorText(errno));
  return Ok();
}

Status MakeDirsBelow(const std::string& root, const std::string& rel) {
  if (Status s = CheckRel(rel); !s) return s;
  auto dir = RootDir::Open(root, rel, true);
  if (!dir) return dir.take_error();
  return dir->MakeDirs(rel);
}

}  // namespace orva::files
