// Files below a root, opened from a descriptor of the root so that the
// kernel keeps every lookup (links included, dangling ones too) inside it.
//
// Lookups use openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS; where
// that call is missing they walk the path component by component, reading
// each link and refusing any step above the root or to an absolute target.
// A step out of the root, a link loop or an absolute link target answers
// kEscapesRootText followed by the relative path as the caller gave it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace orva::files {

// A descriptor closed when the scope ends.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // Closes now; false when close reports a (late write) failure.
  bool close_checked();

 private:
  int fd_ = -1;
};

// The root folder of a file command, held open.
class RootDir {
 public:
  // Opens `root` (links within the root's own path are followed). A root
  // that does not exist yet is judged by its longest existing prefix: a ".."
  // in the missing part is refused; with `create` the missing folders are
  // made, otherwise the answer is the "not found" I/O error. `rel` only
  // names the request in error texts.
  static Result<RootDir> Open(const std::string& root, const std::string& rel, bool create);

  int fd() const { return fd_.get(); }

  // Opens rel below the root with open(2) flags (O_CLOEXEC is added).
  Result<UniqueFd> OpenBelow(const std::string& rel, int flags, mode_t mode = 0666) const;

  // Opens rel below the root for reading without blocking on a FIFO or
  // taking a terminal, and refuses anything but a regular file with
  // kNotFileText (a device is never opened for reading at all).
  Result<UniqueFd> OpenFileForRead(const std::string& rel) const;

  // Opens rel below the root for writing, creating it when missing, and
  // refuses anything but a regular file with kNotFileText without blocking
  // on it; `append` writes at the end, otherwise the file is emptied first.
  Result<UniqueFd> OpenFileForWrite(const std::string& rel, bool append) const;

  // Creates the folder rel with its missing ancestors below the root; an
  // existing folder (or a link to one inside the root) is success.
  Status MakeDirs(const std::string& rel) const;

  // Opens the folder that holds rel's last name (made first when `create`)
  // and answers it with that name in `*leaf`. The name itself is not
  // followed; it is "" when rel names the root.
  Result<UniqueFd> OpenParent(const std::string& rel, bool create, std::string* leaf) const;

 private:
  explicit RootDir(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Checks rel, opens root (made when missing) and writes the bytes to rel
// in place, creating its missing folders: the one road for commands that
// store a file below a root they were given.
Status WriteFileBelow(const std::string& root, const std::string& rel, std::string_view bytes);

// Checks rel, opens root (made when missing) and creates the folder rel
// with its missing ancestors below it.
Status MakeDirsBelow(const std::string& root, const std::string& rel);

// Whether lookups use openat2 (false: the component walk). Tests turn the
// walk on to check it against the same cases.
bool BeneathUsesOpenat2();
void TEST_ForceComponentWalk(bool on);

}  // namespace orva::files
