#include "files/atomic_write.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

namespace {

// Flushes folders after renames in them on one background thread: a write
// answers once its own file is on disk and renamed, without waiting for a
// second journal commit, and renames close together in one folder share one
// flush. Until the flush, a crash leaves the old version whole. The sweep of
// a crash's leftovers runs there too.
class FolderFlusher {
 public:
  void Add(int dir) {
    int folder = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (folder < 0 || ::fstat(folder, &st) != 0) {
      if (folder >= 0) ::close(folder);
      return;
    }
    std::lock_guard lock(mu_);
    if (!pending_.try_emplace({st.st_dev, st.st_ino}, folder).second) ::close(folder);
    ++queued_;
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    wake_.notify_one();
  }

  void Drain() {
    std::unique_lock lock(mu_);
    const uint64_t target = queued_;
    done_cv_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty(); });
      auto batch = std::move(pending_);
      pending_.clear();
      const uint64_t upto = queued_;
      lock.unlock();
      for (const auto& [identity, fd] : batch) {
        ::fsync(fd);  // a folder that cannot be flushed keeps what the file system keeps
        SweepStaleTempsAt(fd);
        ::close(fd);
      }
      lock.lock();
      done_ = upto;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_cv_;
  std::map<std::pair<dev_t, ino_t>, int> pending_;
  uint64_t queued_ = 0;
  uint64_t done_ = 0;
  bool started_ = false;
};

// Never destroyed: the thread may run while the process exits.
FolderFlusher& Flusher() {
  static auto* flusher = new FolderFlusher;
  return *flusher;
}

}  // namespace

Status CommitTempAt(int dir, const std::string& temp, const std::string& name) {
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return Err(base::OsErrorText(err));
  }
  // The rename lives in the folder: it is on disk once the folder is.
  Flusher().Add(dir);
  return Ok();
}

void FlushPendingFolders() { Flusher().Drain(); }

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
