/*
 * Reads an open folder into a list of entries and shapes entries as JSON for the page. ListDir
 * goes through a directory stream and looks each name up relative to that stream's own descriptor,
 * so the folder's path is never resolved again. The ToJson overloads work on the finished entries
 * and touch no files.
 */
#include "files/fs_entry.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/os_error.h"
#include "files/text_encoding.h"
#include "base/utf8.h"

namespace orva::files {

Json ToJson(const FsEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["is_dir"] = e.is_dir;
  j["size"] = e.size;
  j["mtime"] = e.mtime;
  if (e.is_link) j["is_link"] = true;
  return j;
}

Json ToJson(const std::vector<FsEntry>& entries) {
  Json arr = Json::array();
  for (const FsEntry& e : entries) arr.push_back(ToJson(e));
  return arr;
}

Result<std::vector<FsEntry>> ListDir(UniqueFd dir) {
  DIR* d = ::fdopendir(dir.get());
  if (!d) return Err(base::OsErrorText(errno));
  // The listing owns the descriptor from here on.
  (void)dir.release();
  const int dfd = ::dirfd(d);
  std::vector<FsEntry> out;
  size_t unreadable = 0;
  for (;;) {
    // readdir answers null both at the end and on failure; clearing errno first is what tells the
    // two apart.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) {
      int err = errno;
      if (err != 0) {
        ::closedir(d);
        return Err(base::OsErrorText(err));
      }
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    // A name that is not UTF-8 has no text form the page could hand back to
    // address it, and a replaced form could name another entry: left out.
    if (!base::IsValidUtf8(name)) {
      ++unreadable;
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FsEntry e;
    e.name = std::string(name);
    if (S_ISLNK(st.st_mode)) {
      e.is_link = true;
      struct stat target {};
      // A link whose target cannot be reached fails this second lookup and is listed as a
      // non-folder.
      e.is_dir = ::fstatat(dfd, ent->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    } else {
      e.is_dir = S_ISDIR(st.st_mode);
    }
    e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
      // Seconds and nanoseconds become milliseconds: 2 s and 500000000 ns give 2000 + 500 = 2500.
      e.mtime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    }
    out.push_back(std::move(e));
  }
  ::closedir(d);
  if (unreadable > 0) std::fprintf(stderr, "folder listing: %zu entries left out, their names are not UTF-8\n", unreadable);
  return out;
}

}  // namespace orva::files
