/*
 * Reads and writes whole files over raw descriptors, turning errno into error text. The path
 * functions open the file and hand the descriptor to ReadAll or WriteAll, which loop over short
 * transfers and leave closing to their caller. Writes go straight into the target, so a failure
 * midway can leave part of the bytes there.
 */
#include "files/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"

namespace orva::files {
namespace {

// Closes a descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, perhaps after another open had reused it.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's failure (a late write error).
  int Close() {
    int rc = ::close(fd_);
    // Cleared even when close failed: Linux has released the number by then, and the destructor
    // must not close it again.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status WriteOpened(const std::filesystem::path& path, int flags, std::string_view bytes) {
  Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Err(base::OsErrorText(errno));
  if (Status s = WriteAll(fd.get(), bytes); !s) return s;
  if (fd.Close() != 0) return Err(base::OsErrorText(errno));
  return Ok();
}

}  // namespace

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Err(base::OsErrorText(errno));
  return ReadAll(fd.get());
}

Result<std::string> ReadAll(int fd, uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(base::OsErrorText(errno));
  // One byte beyond the limit is kept so that a caller can tell "too long" from "just fits": with
  // limit 10, a result of 11 bytes means there was more.
  const uint64_t cap = limit + 1;
  std::string out;
  // The size only saves reallocations; the loop reads until end of file, as some kernel files
  // report size 0.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(std::min<uint64_t>(st.st_size, cap)));
  char buf[65536];
  while (out.size() < cap) {
    // Whole buffers: some kernel files refuse reads of odd sizes.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), cap - out.size())));
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN && S_ISFIFO(st.st_mode)) {
      // A non-blocking FIFO whose writer has nothing ready yet: what has arrived so far is the
      // answer.
      break;
    } else {
      return Err(base::OsErrorText(errno));
    }
  }
  return out;
}

Status WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(base::OsErrorText(errno));
    }
    if (n == 0) return Err("failed to write whole buffer");
    // A write may take fewer bytes than asked; the next round continues after them.
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Ok();
}

Status CreateDirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(base::OsErrorText(ec));
  return Ok();
}

Status CreateParentDirs(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare name such as "a.txt" has no parent part, and create_directories on an empty path would
  // be an error.
  if (parent.empty()) return Ok();
  return CreateDirs(parent);
}

Status WriteFileInPlace(const std::filesystem::path& path, std::string_view bytes) {
  return WriteOpened(path, O_TRUNC, bytes);
}

Status AppendToFile(const std::filesystem::path& path, std::string_view bytes) {
  return WriteOpened(path, O_APPEND, bytes);
}

}  // namespace orva::files
