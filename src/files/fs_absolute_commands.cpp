// Reads of user-picked files anywhere on the machine (limited by kind and
// size), and writes of data URIs and dropped files under a root.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/atomic_write.h"
#include "files/beneath.h"
#include "files/data_uri.h"
#include "files/file_io.h"
#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "files/fs_absolute_commands.h"
#include "base/utf8.h"
#include "base/base64.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kPath = ipc::keys::Text("path");
constexpr auto kRoot = ipc::keys::Text("root");
constexpr auto kRel = ipc::keys::Text("rel");
constexpr auto kDataUri = ipc::keys::Text("dataUri");
constexpr auto kSrc = ipc::keys::Text("src");

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxTextBytes = 16ull * 1024 * 1024;
constexpr uint64_t kMaxMediaBytes = 512ull * 1024 * 1024;

constexpr char kNotAbsoluteText[] = "路径必须是绝对路径";
constexpr char kTextKindsText[] = "仅允许读取 .md / .txt / .markdown";
constexpr char kMediaKindsText[] = "仅允许读取视频 / 音频文件";
constexpr char kReadFailedText[] = "读取失败：";
using files::kNotFileText;
constexpr char kTextTooLargeText[] = "文本文件过大，无法直读";
constexpr char kMediaTooLargeText[] = "媒体文件过大，无法直读";
constexpr char kEmptyFileText[] = "文件为空";
constexpr char kSrcNotAbsoluteText[] = "源路径不是绝对路径";
constexpr char kSrcUnreadableText[] = "源文件不可读：";
constexpr char kSrcNotFileText[] = "源路径不是文件";

bool IsAbsolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool OneOf(const std::string& ext, std::initializer_list<const char*> kinds) {
  for (const char* k : kinds) {
    if (ext == k) return true;
  }
  return false;
}

// Opens the file and checks it, then reads it through the same descriptor,
// so that what was checked is what is read. A non-regular file is refused
// before any read; O_NONBLOCK keeps a FIFO from blocking the open.
Result<std::string> ReadChecked(const std::string& path, uint64_t limit, const char* too_large) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(kReadFailedText + base::OsErrorText(errno));
  struct stat st {};
  Result<std::string> out = Err(kNotFileText);
  if (::fstat(fd, &st) != 0) {
    out = Err(kReadFailedText + base::OsErrorText(errno));
  } else if (!S_ISREG(st.st_mode)) {
    out = Err(kNotFileText);
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    out = Err(too_large);
  } else {
    // At most one byte past the limit: a file's claimed size (0 for many
    // kernel files) says nothing about what a read may yield.
    out = files::ReadAll(fd, limit);
    if (!out) {
      out = Err(kReadFailedText + out.error());
    } else if (out->size() > limit) {
      out = Err(too_large);  // the file grew after it was measured
    }
  }
  ::close(fd);
  return out;
}

Result<std::string> ReadTextDocument(const std::string& raw_path) {
  std::string path = std::string(base::TrimWhiteSpace(raw_path));
  if (!IsAbsolute(path)) return Err(kNotAbsoluteText);
  // Subtitles too: the plan dialog reads .srt/.vtt dropped from the desktop.
  if (!OneOf(files::PathExtensionLower(path), {"md", "txt", "markdown", "srt", "vtt"})) return Err(kTextKindsText);
  auto bytes = ReadChecked(path, kMaxTextBytes, kTextTooLargeText);
  if (!bytes) return bytes;
  return files::DecodeText(*bytes);
}

Result<std::string> ReadMediaDataUri(const std::string& raw_path) {
  std::string path = std::string(base::TrimWhiteSpace(raw_path));
  if (!IsAbsolute(path)) return Err(kNotAbsoluteText);
  std::string ext = files::PathExtensionLower(path);
  if (!OneOf(ext, {"mp4", "m4v", "mov", "mkv", "webm", "mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"})) {
    return Err(kMediaKindsText);
  }
  auto bytes = ReadChecked(path, kMaxMediaBytes, kMediaTooLargeText);
  if (!bytes) return bytes;
  if (bytes->empty()) return Err(kEmptyFileText);
  std::string mime = files::MediaMimeSniff(*bytes, ext);
  std::string out = "data:" + mime + ";base64,";
  out += base::Base64Encode(*bytes);
  return out;
}

// The root held open and the folder that will hold rel (made when
// missing), with rel's last name in `*leaf`.
Result<files::UniqueFd> TargetFolder(const std::string& root, const std::string& rel, std::string* leaf) {
  if (Status s = files::CheckRel(rel); !s) return s.take_error();
  auto dir = files::RootDir::Open(root, rel, true);
  if (!dir) return dir.take_error();
  if (auto target = dir->OpenBelow(rel, O_PATH); !target && target.error().rfind(files::kEscapesRootText, 0) == 0) {
    return target.take_error();
  }
  auto parent = dir->OpenParent(rel, true, leaf);
  if (!parent) return parent.take_error();
  if (leaf->empty()) return Err(base::OsErrorText(EISDIR));
  return parent;
}

// Opens the copy's source once, without blocking on a FIFO, and accepts only
// a regular file; its size in `*size`.
Result<files::UniqueFd> OpenSource(const std::string& src, uint64_t* size) {
  files::UniqueFd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) return Err(kSrcUnreadableText + base::OsErrorText(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Err(kSrcUnreadableText + base::OsErrorText(errno));
  if (!S_ISREG(st.st_mode)) return Err(kSrcNotFileText);
  *size = static_cast<uint64_t>(st.st_size);
  return in;
}

// Copies at most `size` bytes of `in` into a fresh temporary sibling of
// `leaf` in `dir`, made with the mode of any new file.
Result<std::string> CopyToTemp(int in, uint64_t size, int dir, const std::string& leaf) {
  int out_fd = -1;
  auto temp = files::MakeTempFileAt(dir, leaf, &out_fd);
  if (!temp) return temp.take_error();
  files::UniqueFd out(out_fd);
  char buf[1 << 16];
  uint64_t left = size;
  for (;;) {
    ssize_t n = left == 0 ? 0 : ::read(in, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, left)));
    if (n < 0 && errno == EINTR) continue;
    Status s = Ok();
    if (n < 0) s = Err(base::OsErrorText(errno));
    if (n > 0) {
      s = files::WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)));
      left -= static_cast<uint64_t>(n);
    }
    if (s && n > 0) continue;
    if (s && ::fsync(out.get()) != 0) s = Err(base::OsErrorText(errno));
    if (s && !out.close_checked()) s = Err(base::OsErrorText(errno));
    if (!s) {
      ::unlinkat(dir, temp->c_str(), 0);
      return s.take_error();
    }
    return temp;
  }
}

}  // namespace

Reply fs_read_absolute_text(const Args& args, const AppHandle&) {
  return Reply::From(ReadTextDocument(ipc::Read(args, kPath)));
}

Reply fs_read_absolute_data_uri(const Args& args, const AppHandle&) {
  return Reply::From(ReadMediaDataUri(ipc::Read(args, kPath)));
}

Reply fs_write_data_uri_atomic(const Args& args, const AppHandle&) {
  // The data URI is decoded before the path is looked at.
  auto bytes = files::DecodeDataUri(ipc::Read(args, kDataUri));
  if (!bytes) return Reply::Error(bytes.error());
  const std::string& root = ipc::Read(args, kRoot);
  const std::string& rel = ipc::Read(args, kRel);
  std::string leaf;
  auto dir = TargetFolder(root, rel, &leaf);
  if (!dir) return Reply::Error(dir.error());
  if (Status s = files::WriteFileAtomicAt(dir->get(), leaf, std::string_view(*bytes)); !s) {
    return Reply::Error(s.error());
  }
  return Reply::Value(Json(files::PathText(files::JoinUnderRoot(root, rel))));
}

Reply fs_copy_absolute_atomic(const Args& args, const AppHandle&) {
  const std::string& src = ipc::Read(args, kSrc);
  if (!IsAbsolute(src)) return Reply::Error(kSrcNotAbsoluteText);
  uint64_t size = 0;
  auto in = OpenSource(src, &size);
  if (!in) return Reply::Error(in.error());
  const std::string& root = ipc::Read(args, kRoot);
  const std::string& rel = ipc::Read(args, kRel);
  std::string leaf;
  auto dir = TargetFolder(root, rel, &leaf);
  if (!dir) return Reply::Error(dir.error());
  auto temp = CopyToTemp(in->get(), size, dir->get(), leaf);
  if (!temp) return Reply::Error(temp.error());
  if (Status s = files::CommitTempAt(dir->get(), *temp, leaf); !s) return Reply::Error(s.error());
  return Reply::Value(Json(files::PathText(files::JoinUnderRoot(root, rel))));
}

const std::vector<ipc::CommandRow>& FsAbsoluteCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"fs_read_absolute_text", ipc::Mode::kAsync, {kPath}, fs_read_absolute_text, "读取任务异常："},
      {"fs_read_absolute_data_uri", ipc::Mode::kAsync, {kPath}, fs_read_absolute_data_uri, "读取任务异常："},
      {"fs_write_data_uri_atomic", ipc::Mode::kAsync, {kRoot, kRel, kDataUri}, fs_write_data_uri_atomic, "视频落盘任务异常："},
      {"fs_copy_absolute_atomic", ipc::Mode::kAsync, {kRoot, kRel, kSrc}, fs_copy_absolute_atomic, "复制任务异常："},
  };
  return rows;
}

}  // namespace orva::commands
