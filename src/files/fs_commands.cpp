// File commands under a root: every relative path passes the path guard
// before anything is touched. Reads and writes run on the task pool; the
// look-up, create, rename and delete commands on the calling thread.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "files/atomic_write.h"
#include "files/file_io.h"
#include "files/fs_entry.h"
#include "files/io_error.h"
#include "files/path_guard.h"
#include "files/skills_folder.h"
#include "files/text_encoding.h"
#include "ipc/handlers.h"

namespace orva::commands {
namespace {

namespace fs = std::filesystem;
using files::path_text;
using files::resolve_under_root;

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
  size_t start = 0;
  if (rel.size() >= 2 && rel[1] == ':' &&
      ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'))) {
    start = 2;
  }
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (!part.empty() && part != "." && part != ".." && files::is_valid_utf8(part)) return part;
    start = end + 1;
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
  return files::path_starts_with(ca, cb) && files::path_starts_with(cb, ca);
}

bool StatFollow(const fs::path& p, struct stat* st) { return ::stat(p.c_str(), st) == 0; }

Result<std::string> ReadUnder(const Args& args) {
  auto path = resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return path.take_error();
  return files::read_whole_file(*path);
}

ipc::Bytes ToBytes(std::string s) { return ipc::Bytes(s.begin(), s.end()); }

Result<std::string> WriteInPlace(const Args& args, std::string_view bytes_or_text, bool is_text) {
  auto path = resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return path.take_error();
  if (Status s = files::create_parent_dirs(*path); !s) return s.take_error();
  if (is_text) {
    std::vector<uint8_t> encoded = files::encode_text_for_path(*path, bytes_or_text);
    Status s = files::write_file_in_place(*path, View(encoded));
    if (!s) return s.take_error();
  } else if (Status s = files::write_file_in_place(*path, bytes_or_text); !s) {
    return s.take_error();
  }
  return path_text(*path);
}

Result<std::string> WriteAtomic(const Args& args, std::string_view bytes_or_text, bool is_text) {
  auto path = resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return path.take_error();
  Status s = is_text ? files::write_file_atomic(*path, files::encode_text_for_path(*path, bytes_or_text))
                     : files::write_file_atomic(*path, bytes_or_text);
  if (!s) return s.take_error();
  return path_text(*path);
}

// The folder of fs_list_dir and fs_ensure_dir: root itself, as given and
// unguarded, for an empty rel.
Result<fs::path> FolderOf(const Args& args) {
  const std::string& rel = args.text("rel");
  if (rel.empty()) return fs::path(args.text("root"));
  return resolve_under_root(args.text("root"), rel);
}

}  // namespace

Reply fs_read_text(const Args& args, const AppHandle&) {
  auto bytes = ReadUnder(args);
  if (!bytes) return Reply::Error(bytes.error());
  return Reply::Value(Json(files::decode_text(*bytes)));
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
  return Reply::From(WriteInPlace(args, args.text("content"), true));
}

Reply fs_write_bytes(const Args& args, const AppHandle&) {
  return Reply::From(WriteInPlace(args, View(args.bytes("bytes")), false));
}

Reply fs_write_text_atomic(const Args& args, const AppHandle&) {
  return Reply::From(WriteAtomic(args, args.text("content"), true));
}

Reply fs_write_bytes_atomic(const Args& args, const AppHandle&) {
  return Reply::From(WriteAtomic(args, View(args.bytes("bytes")), false));
}

Reply fs_append(const Args& args, const AppHandle&) {
  auto path = resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return Reply::Error(path.error());
  if (Status s = files::create_parent_dirs(*path); !s) return Reply::Error(s.error());
  // The content's UTF-8 bytes as they are: no mark, whatever the file holds.
  return Reply::From(files::append_to_file(*path, args.text("content")));
}

Reply fs_delete(const Args& args, const AppHandle& app) {
  const std::string& root = args.text("root");
  const std::string& rel = args.text("rel");
  std::string first = FirstName(rel);
  if (files::is_reserved_skill_name(first) && SameFolder(files::skills_root(app), fs::path(root))) {
    return Reply::Error(BuiltInSkillText(first));
  }
  auto path = resolve_under_root(root, rel);
  if (!path) return Reply::Error(path.error());
  struct stat st {};
  if (!StatFollow(*path, &st)) return Reply::Error(kTargetMissingText);
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    // remove_all removes links met inside as links, never what they name;
    // a link to a folder given as the path itself is removed as a link.
    fs::remove_all(*path, ec);
  } else {
    fs::remove(*path, ec);
  }
  if (ec) return Reply::Error(files::io_error_text(ec));
  return Reply::Null();
}

Reply fs_ensure_dir(const Args& args, const AppHandle&) {
  auto dir = FolderOf(args);
  if (!dir) return Reply::Error(dir.error());
  if (Status s = files::create_dirs(*dir); !s) return Reply::Error(s.error());
  return Reply::Value(Json(path_text(*dir)));
}

Reply fs_exists(const Args& args, const AppHandle&) {
  auto path = resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return Reply::Error(path.error());
  struct stat st {};
  return Reply::Value(Json(StatFollow(*path, &st)));
}

Reply fs_is_file(const Args& args, const AppHandle&) {
  auto path = resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return Reply::Error(path.error());
  struct stat st {};
  return Reply::Value(Json(StatFollow(*path, &st) && S_ISREG(st.st_mode)));
}

Reply fs_list_dir(const Args& args, const AppHandle&) {
  auto dir = FolderOf(args);
  if (!dir) return Reply::Error(dir.error());
  auto entries = files::list_dir(*dir);
  if (!entries) return Reply::Error(entries.error());
  return Reply::Value(files::ToJson(*entries));
}

Reply fs_rename(const Args& args, const AppHandle&) {
  auto from = resolve_under_root(args.text("root"), args.text("fromRel"));
  if (!from) return Reply::Error(from.error());
  auto to = resolve_under_root(args.text("root"), args.text("toRel"));
  if (!to) return Reply::Error(to.error());
  struct stat st {};
  if (!StatFollow(*from, &st)) return Reply::Error(kSourceMissingText);
  if (Status s = files::create_parent_dirs(*to); !s) return Reply::Error(s.error());
  if (std::rename(from->c_str(), to->c_str()) != 0) return Reply::Error(files::io_error_text(errno));
  return Reply::Null();
}

Reply is_reserved_skill_name(const Args& args, const AppHandle&) {
  return Reply::Value(Json(files::is_reserved_skill_name(args.text("name"))));
}

}  // namespace orva::commands
