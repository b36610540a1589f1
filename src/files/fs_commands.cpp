// File commands under a root: every relative path passes the path guard
// before anything is touched. Reads and writes run on the task pool; the
// look-up, create, rename and delete commands on the calling thread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files/atomic_write.h"
#include "base/utf8.h"
#include "base/path_segments.h"
#include "files/beneath.h"
#include "files/file_io.h"
#include "files/fs_entry.h"
#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/skills_folder.h"
#include "files/text_encoding.h"
#include "files/fs_commands.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kRoot = ipc::keys::Text("root");
constexpr auto kRel = ipc::keys::Text("rel");
constexpr auto kContent = ipc::keys::Text("content");
constexpr auto kBytes = ipc::keys::ByteList("bytes");
constexpr auto kFromRel = ipc::keys::Text("fromRel");
constexpr auto kToRel = ipc::keys::Text("toRel");
constexpr auto kName = ipc::keys::Text("name");

namespace {

namespace fs = std::filesystem;
using files::PathText;

constexpr char kSourceMissingText[] = "源不存在";
constexpr char kTargetMissingText[] = "目标不存在";

std::string_view View(const ipc::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string BuiltInSkillText(const std::string& name) {
  return "技能「" + name +
         "」是软件内置技能（随应用加密携带、只读），不能删除：它不在磁盘上，删除也不会释放空间；"
         "如需改写请另存为自己的技能包。";
}

// The first plain name of rel ("." and ".." passed over), or "".
std::string FirstName(const std::string& rel) {
  std::string_view rest = rel;
  if (base::StartsWithDriveLetter(rest)) rest.remove_prefix(2);
  for (std::string_view part : base::SplitPathSegments(rest)) {
    if (!part.empty() && part != "." && part != ".." && base::IsValidUtf8(part)) return std::string(part);
  }
  return {};
}

// Whether two folders are one: canonical forms when both resolve, the
// paths as given (component by component) otherwise.
bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (ea || eb) {
    ca = a;
    cb = b;
  }
  return files::PathStartsWith(ca, cb) && files::PathStartsWith(cb, ca);
}

bool IsEscape(const std::string& error) { return error.rfind(files::kEscapesRootText, 0) == 0; }

// A fault of the request itself (rel or root refused), as opposed to a
// missing file.
bool IsRefusal(const std::string& error) { return IsEscape(error) || error.rfind(files::kBadRelText, 0) == 0; }

// The root held open for a request on rel, after rel's own check.
Result<files::RootDir> OpenRoot(const std::string& root, const std::string& rel, bool create) {
  if (Status s = files::CheckRel(rel); !s) return s.take_error();
  return files::RootDir::Open(root, rel, create);
}

// Reads a regular file below the root; a device, FIFO or socket is refused
// before it is opened for reading.
Result<std::string> ReadUnder(const Args& args) {
  const std::string& rel = ipc::Read(args, kRel);
  auto dir = OpenRoot(ipc::Read(args, kRoot), rel, false);
  if (!dir) return dir.take_error();
  auto fd = dir->OpenFileForRead(rel);
  if (!fd) return fd.take_error();
  return files::ReadAll(fd->get());
}

ipc::Bytes ToBytes(std::string s) { return ipc::Bytes(s.begin(), s.end()); }

// The bytes that write text to rel, keeping the existing file's encoding.
std::vector<uint8_t> EncodeFor(const files::RootDir& dir, const std::string& rel, std::string_view text) {
  auto existing = dir.OpenFileForRead(rel);
  return files::EncodeTextForFile(fs::path(rel), existing ? existing->get() : -1, text);
}

Result<std::string> WriteInPlace(const Args& args, std::string_view bytes_or_text, bool is_text) {
  const std::string& root = ipc::Read(args, kRoot);
  const std::string& rel = ipc::Read(args, kRel);
  auto dir = OpenRoot(root, rel, true);
  if (!dir) return dir.take_error();
  std::string leaf;
  if (auto parent = dir->OpenParent(rel, true, &leaf); !parent) return parent.take_error();
  std::vector<uint8_t> encoded;
  if (is_text) {
    encoded = EncodeFor(*dir, rel, bytes_or_text);
    bytes_or_text = View(encoded);
  }
  auto fd = dir->OpenFileForWrite(rel, false);
  if (!fd) return fd.take_error();
  if (Status s = files::WriteAll(fd->get(), bytes_or_text); !s) return s.take_error();
  if (!fd->close_checked()) return Err(base::OsErrorText(errno));
  return PathText(files::JoinUnderRoot(root, rel));
}

Result<std::string> WriteAtomic(const Args& args, std::string_view bytes_or_text, bool is_text) {
  const std::string& root = ipc::Read(args, kRoot);
  const std::string& rel = ipc::Read(args, kRel);
  auto dir = OpenRoot(root, rel, true);
  if (!dir) return dir.take_error();
  // A target that leads out is refused too, though the rename would
  // replace a link there rather than follow it.
  if (auto target = dir->OpenBelow(rel, O_PATH); !target && IsEscape(target.error())) return target.take_error();
  std::string leaf;
  auto parent = dir->OpenParent(rel, true, &leaf);
  if (!parent) return parent.take_error();
  if (leaf.empty()) return Err(base::OsErrorText(EISDIR));
  std::vector<uint8_t> encoded;
  if (is_text) {
    encoded = EncodeFor(*dir, rel, bytes_or_text);
    bytes_or_text = View(encoded);
  }
  if (Status s = files::WriteFileAtomicAt(parent->get(), leaf, bytes_or_text); !s) return s.take_error();
  return PathText(files::JoinUnderRoot(root, rel));
}

// The entries of the open folder `fd`: plain names of sub-folders in
// `*subdirs`, everything else (links included) unlinked at once. The first
// failure is kept in `*result`.
void ClearFilesAt(int fd, std::vector<std::string>* subdirs, Status* result) {
  int listing = ::dup(fd);
  DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!d) {
    if (listing >= 0) ::close(listing);
    if (*result) *result = Err(base::OsErrorText(errno));
    return;
  }
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    bool is_dir = ::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    (is_dir ? subdirs : &files)->push_back(std::move(n));
  }
  ::closedir(d);
  for (const std::string& n : files) {
    if (::unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT && *result) *result = Err(base::OsErrorText(errno));
  }
}

// Removes the folder `name` in `dir` with everything in it; links met inside
// are removed as links, never followed. One folder is held open at a time,
// whatever the depth: the walk climbs back through "..", checked against the
// folder it came from, so a tree moved away meanwhile stops the removal
// instead of leading it elsewhere.
Status RemoveTreeAt(int dir, const std::string& name) {
  struct Level {
    std::string name;  // the folder's name in the one above
    dev_t dev;
    ino_t ino;
    std::vector<std::string> subdirs;  // still to remove
  };
  std::vector<Level> levels;
  files::UniqueFd cur;
  Status result = Ok();
  auto enter = [&](int at, const std::string& n) -> bool {
    int fd = ::openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    cur = files::UniqueFd(fd);
    levels.push_back({n, st.st_dev, st.st_ino, {}});
    ClearFilesAt(cur.get(), &levels.back().subdirs, &result);
    return true;
  };
  if (!enter(dir, name)) return Err(base::OsErrorText(errno));
  while (!levels.empty()) {
    if (!levels.back().subdirs.empty()) {
      std::string sub = std::move(levels.back().subdirs.back());
      levels.back().subdirs.pop_back();
      if (!enter(cur.get(), sub) && errno != ENOENT && result) result = Err(base::OsErrorText(errno));
      continue;
    }
    std::string done = std::move(levels.back().name);
    levels.pop_back();
    if (levels.empty()) break;
    files::UniqueFd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (up.get() < 0 || ::fstat(up.get(), &st) != 0) return Err(base::OsErrorText(errno));
    if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) return Err(base::OsErrorText(ESTALE));
    cur = std::move(up);
    if (::unlinkat(cur.get(), done.c_str(), AT_REMOVEDIR) != 0 && result) result = Err(base::OsErrorText(errno));
  }
  cur.reset();
  if (!result) return result;
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return Err(base::OsErrorText(errno));
  return Ok();
}

// Removes the entry `leaf` of the open folder `parent`: a folder with all
// it holds, anything else (a link to a folder too) as itself.
Status RemoveEntryAt(int parent, const std::string& leaf) {
  struct stat self {};
  if (::fstatat(parent, leaf.c_str(), &self, AT_SYMLINK_NOFOLLOW) != 0) return Err(base::OsErrorText(errno));
  if (S_ISDIR(self.st_mode)) return RemoveTreeAt(parent, leaf);
  if (::unlinkat(parent, leaf.c_str(), 0) != 0) return Err(base::OsErrorText(errno));
  return Ok();
}

// Whether rel exists below the root (links followed inside it). A refused
// path is an error; anything else that cannot be opened is missing.
Result<bool> StatUnder(const Args& args, struct stat* st) {
  const std::string& rel = ipc::Read(args, kRel);
  auto dir = OpenRoot(ipc::Read(args, kRoot), rel, false);
  if (!dir) {
    if (IsRefusal(dir.error())) return dir.take_error();
    return false;
  }
  auto fd = dir->OpenBelow(rel, O_PATH);
  if (!fd) {
    if (IsEscape(fd.error())) return fd.take_error();
    return false;
  }
  return ::fstat(fd->get(), st) == 0;
}

// The folder of fs_list_dir, open for listing: root itself, as given and
// unguarded, for an empty rel; otherwise opened below it, so that what is
// listed is what was checked.
Result<files::UniqueFd> FolderOf(const Args& args) {
  const std::string& root = ipc::Read(args, kRoot);
  const std::string& rel = ipc::Read(args, kRel);
  if (rel.empty()) {
    if (root.find('\0') != std::string::npos) return Err(files::kEscapesRootText + rel);
    files::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Err(base::OsErrorText(errno));
    return fd;
  }
  auto dir = OpenRoot(root, rel, false);
  if (!dir) return dir.take_error();
  return dir->OpenBelow(rel, O_RDONLY | O_DIRECTORY);
}

}  // namespace

Reply fs_read_text(const Args& args, const AppHandle&) {
  auto bytes = ReadUnder(args);
  if (!bytes) return Reply::Error(bytes.error());
  return Reply::Value(Json(files::DecodeText(*bytes)));
}

Reply fs_read_bytes(const Args& args, const AppHandle&) {
  auto bytes = ReadUnder(args);
  if (!bytes) return Reply::Error(bytes.error());
  return Reply::Value(Json(ToBytes(std::move(*bytes))));
}

Reply fs_read_bytes_raw(const Args& args, const AppHandle&) {
  auto bytes = ReadUnder(args);
  if (!bytes) return Reply::Error(bytes.error());
  return Reply::Raw(ToBytes(std::move(*bytes)));
}

Reply fs_write_text(const Args& args, const AppHandle&) {
  return Reply::From(WriteInPlace(args, ipc::Read(args, kContent), true));
}

Reply fs_write_bytes(const Args& args, const AppHandle&) {
  return Reply::From(WriteInPlace(args, View(ipc::Read(args, kBytes)), false));
}

Reply fs_write_text_atomic(const Args& args, const AppHandle&) {
  return Reply::From(WriteAtomic(args, ipc::Read(args, kContent), true));
}

Reply fs_write_bytes_atomic(const Args& args, const AppHandle&) {
  return Reply::From(WriteAtomic(args, View(ipc::Read(args, kBytes)), false));
}

Reply fs_append(const Args& args, const AppHandle&) {
  const std::string& rel = ipc::Read(args, kRel);
  auto dir = OpenRoot(ipc::Read(args, kRoot), rel, true);
  if (!dir) return Reply::Error(dir.error());
  std::string leaf;
  if (auto parent = dir->OpenParent(rel, true, &leaf); !parent) return Reply::Error(parent.error());
  auto fd = dir->OpenFileForWrite(rel, true);
  if (!fd) return Reply::Error(fd.error());
  // The content's UTF-8 bytes as they are: no mark, whatever the file holds.
  if (Status s = files::WriteAll(fd->get(), ipc::Read(args, kContent)); !s) return Reply::Error(s.error());
  if (!fd->close_checked()) return Reply::Error(base::OsErrorText(errno));
  return Reply::Null();
}

Reply fs_delete(const Args& args, const AppHandle& app) {
  const std::string& root = ipc::Read(args, kRoot);
  const std::string& rel = ipc::Read(args, kRel);
  std::string first = FirstName(rel);
  if (files::IsReservedSkillName(first) && SameFolder(files::SkillsRoot(app), fs::path(root))) {
    return Reply::Error(BuiltInSkillText(first));
  }
  auto dir = OpenRoot(root, rel, false);
  if (!dir) return Reply::Error(IsRefusal(dir.error()) ? dir.error() : kTargetMissingText);
  auto target = dir->OpenBelow(rel, O_PATH);
  if (!target) return Reply::Error(IsEscape(target.error()) ? target.error() : kTargetMissingText);
  std::string leaf;
  auto parent = dir->OpenParent(rel, false, &leaf);
  if (!parent) return Reply::Error(parent.error());
  if (leaf.empty()) {
    // rel names the root itself: the root goes, as given, from its parent.
    std::string named = root;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    size_t slash = named.rfind('/');
    std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : named.substr(0, slash);
    std::string name = slash == std::string::npos ? named : named.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Reply::Error(base::OsErrorText(EBUSY));
    files::UniqueFd up(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (up.get() < 0) return Reply::Error(base::OsErrorText(errno));
    if (Status s = RemoveEntryAt(up.get(), name); !s) return Reply::Error(s.error());
    return Reply::Null();
  }
  // The name itself decides: a link, to a folder or not, is removed as a link.
  if (Status s = RemoveEntryAt(parent->get(), leaf); !s) return Reply::Error(s.error());
  return Reply::Null();
}

Reply fs_ensure_dir(const Args& args, const AppHandle&) {
  const std::string& root = ipc::Read(args, kRoot);
  const std::string& rel = ipc::Read(args, kRel);
  // An empty rel is the root itself, as given and unguarded.
  if (rel.empty()) {
    if (root.find('\0') != std::string::npos) return Reply::Error(files::kEscapesRootText + rel);
    if (Status s = files::CreateDirs(fs::path(root)); !s) return Reply::Error(s.error());
    return Reply::Value(Json(PathText(fs::path(root))));
  }
  auto dir = OpenRoot(root, rel, true);
  if (!dir) return Reply::Error(dir.error());
  if (Status s = dir->MakeDirs(rel); !s) return Reply::Error(s.error());
  return Reply::Value(Json(PathText(files::JoinUnderRoot(root, rel))));
}

Reply fs_exists(const Args& args, const AppHandle&) {
  struct stat st {};
  auto found = StatUnder(args, &st);
  if (!found) return Reply::Error(found.error());
  return Reply::Value(Json(*found));
}

Reply fs_is_file(const Args& args, const AppHandle&) {
  struct stat st {};
  auto found = StatUnder(args, &st);
  if (!found) return Reply::Error(found.error());
  return Reply::Value(Json(*found && S_ISREG(st.st_mode)));
}

Reply fs_list_dir(const Args& args, const AppHandle&) {
  auto dir = FolderOf(args);
  if (!dir) return Reply::Error(dir.error());
  auto entries = files::ListDir(std::move(*dir));
  if (!entries) return Reply::Error(entries.error());
  return Reply::Value(files::ToJson(*entries));
}

Reply fs_rename(const Args& args, const AppHandle&) {
  const std::string& from_rel = ipc::Read(args, kFromRel);
  const std::string& to_rel = ipc::Read(args, kToRel);
  auto dir = OpenRoot(ipc::Read(args, kRoot), from_rel, false);
  if (dir) {
    if (Status s = files::CheckRel(to_rel); !s) return Reply::Error(s.error());
  }
  if (!dir) return Reply::Error(IsRefusal(dir.error()) ? dir.error() : kSourceMissingText);
  auto source = dir->OpenBelow(from_rel, O_PATH);
  if (!source && IsEscape(source.error())) return Reply::Error(source.error());
  if (auto target = dir->OpenBelow(to_rel, O_PATH); !target && IsEscape(target.error())) {
    return Reply::Error(target.error());
  }
  if (!source) return Reply::Error(kSourceMissingText);
  std::string from_leaf, to_leaf;
  auto from_parent = dir->OpenParent(from_rel, false, &from_leaf);
  if (!from_parent) return Reply::Error(from_parent.error());
  auto to_parent = dir->OpenParent(to_rel, true, &to_leaf);
  if (!to_parent) return Reply::Error(to_parent.error());
  // The names themselves move: a link is renamed, never followed.
  if (::renameat(from_parent->get(), from_leaf.c_str(), to_parent->get(), to_leaf.c_str()) != 0) {
    return Reply::Error(base::OsErrorText(errno));
  }
  return Reply::Null();
}

Reply is_reserved_skill_name(const Args& args, const AppHandle&) {
  return Reply::Value(Json(files::IsReservedSkillName(ipc::Read(args, kName))));
}

const std::vector<ipc::CommandRow>& FsCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"fs_read_text", ipc::Mode::kAsync, {kRoot, kRel}, fs_read_text, "读取任务异常："},
      {"fs_read_bytes", ipc::Mode::kAsync, {kRoot, kRel}, fs_read_bytes, "读取任务异常："},
      {"fs_read_bytes_raw", ipc::Mode::kAsync, {kRoot, kRel}, fs_read_bytes_raw, "读取任务异常："},
      {"fs_write_text", ipc::Mode::kAsync, {kRoot, kRel, kContent}, fs_write_text, "写入任务异常："},
      {"fs_write_bytes", ipc::Mode::kAsync, {kRoot, kRel, kBytes}, fs_write_bytes, "写入任务异常："},
      {"fs_write_text_atomic", ipc::Mode::kAsync, {kRoot, kRel, kContent}, fs_write_text_atomic, "原子写入任务异常："},
      {"fs_write_bytes_atomic", ipc::Mode::kAsync, {kRoot, kRel, kBytes}, fs_write_bytes_atomic, "原子写入任务异常："},
      {"fs_append", ipc::Mode::kAsync, {kRoot, kRel, kContent}, fs_append, "追加写入任务异常："},
      {"fs_delete", ipc::Mode::kSync, {kRoot, kRel}, fs_delete},
      {"fs_ensure_dir", ipc::Mode::kSync, {kRoot, kRel}, fs_ensure_dir},
      {"fs_exists", ipc::Mode::kSync, {kRoot, kRel}, fs_exists},
      {"fs_is_file", ipc::Mode::kSync, {kRoot, kRel}, fs_is_file},
      {"fs_list_dir", ipc::Mode::kSync, {kRoot, kRel}, fs_list_dir},
      {"fs_rename", ipc::Mode::kSync, {kRoot, kFromRel, kToRel}, fs_rename},
      {"is_reserved_skill_name", ipc::Mode::kSync, {kName}, is_reserved_skill_name},
  };
  return rows;
}

}  // namespace orva::commands
