#include "files/atomic_write.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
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
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(base::OsErrorText(errno));
  return Ok();
}

Status WriteFileAtomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  return WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace orva::files
