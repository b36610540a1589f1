#include "files/atomic_write.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "files/file_io.h"
#include "base/os_error.h"
#include "files/text_encoding.h"
#include "base/utf8.h"

namespace orva::files {
namespace {

constexpr int kTempNameAttempts = 100;

}  // namespace

std::filesystem::path AtomicTempPath(const std::filesystem::path& target) {
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !base::IsValidUtf8(name)) name = "output";
  struct timespec ts {};
  uint64_t ns = 0;
  // A clock before the epoch reads as 0.
  if (::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) {
    ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  }
  std::string temp = "." + name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(ns);
  return target.parent_path() / temp;
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
  if (Status s = CreateParentDirs(path); !s) return s;
  std::filesystem::path parent = path.parent_path();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Err(base::OsErrorText(errno));
  Status s = WriteFileAtomicAt(dir, path.filename().native(), bytes);
  ::close(dir);
  return s;
}

Result<std::string> MakeTempFileAt(int dir, const std::string& name, int* fd_out) {
  // Two writers of one target in this process may read the same clock
  // value; O_EXCL keeps them from sharing a temporary file, and the loser
  // takes a fresh name. O_EXCL also never follows a link.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    temp = AtomicTempPath(name).filename().native();
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return Err(base::OsErrorText(errno));
  *fd_out = fd;
  return temp;
}

Status WriteFileAtomicAt(int dir, const std::string& name, std::string_view bytes) {
  int fd = -1;
  auto made = MakeTempFileAt(dir, name, &fd);
  if (!made) return made.take_error();
  const std::string& temp = *made;
  // A failed write or flush leaves a partial temporary file; remove it so a
  // full disk is not made fuller by the failure.
  auto fail = [&](std::string text) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return Err(std::move(text));
  };
  if (Status s = WriteAll(fd, bytes); !s) return fail(s.error());
  if (::fsync(fd) != 0) return fail(base::OsErrorText(errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(base::OsErrorText(errno));
  return CommitTempAt(dir, temp, name);
}

Status CommitTempAt(int dir, const std::string& temp, const std::string& name) {
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return Err(base::OsErrorText(err));
  }
  // The rename lives in the folder: it is on disk once the folder is.
  int folder = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Ok();  // the file is in place; only the flush is missed
  int rc = ::fsync(folder);
  int err = errno;
  if (rc == 0) SweepStaleTempsAt(folder);
  ::close(folder);
  // Some file systems cannot flush a folder; the file itself is on disk.
  if (rc != 0 && err != EINVAL && err != EROFS) return Err(base::OsErrorText(err));
  return Ok();
}

bool IsAtomicTempName(std::string_view name) {
  // ".<name>.tmp.<pid>.<ns>": read from the end, two runs of digits.
  auto digits_before = [&](size_t end) -> size_t {  // start of the run ending at `end`
    size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    return start == end ? std::string_view::npos : start;
  };
  if (name.size() < 2 || name[0] != '.') return false;
  size_t ns = digits_before(name.size());
  if (ns == std::string_view::npos || ns < 1 || name[ns - 1] != '.') return false;
  size_t pid = digits_before(ns - 1);
  if (pid == std::string_view::npos) return false;
  constexpr std::string_view kTmp = ".tmp.";
  return pid > kTmp.size() && name.substr(pid - kTmp.size(), kTmp.size()) == kTmp;
}

void SweepStaleTempsAt(int dir, int64_t min_age_seconds) {
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.' || !IsAtomicTempName(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now.tv_sec - st.st_mtim.tv_sec > min_age_seconds) ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(d);
}

Status WriteFileAtomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  return WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace orva::files
