// Reads of user-picked files anywhere on the machine (limited by kind and
// size), and writes of data URIs and dropped files under a root.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/atomic_write.h"
#include "files/data_uri.h"
#include "files/file_io.h"
#include "files/io_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "ipc/handlers.h"

namespace orva::commands {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxTextBytes = 16ull * 1024 * 1024;
constexpr uint64_t kMaxMediaBytes = 512ull * 1024 * 1024;

constexpr char kNotAbsoluteText[] = "路径必须是绝对路径";
constexpr char kTextKindsText[] = "仅允许读取 .md / .txt / .markdown";
constexpr char kMediaKindsText[] = "仅允许读取视频 / 音频文件";
constexpr char kReadFailedText[] = "读取失败：";
constexpr char kNotFileText[] = "不是文件";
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
  if (fd < 0) return Err(kReadFailedText + files::io_error_text(errno));
  struct stat st {};
  Result<std::string> out = Err(kNotFileText);
  if (::fstat(fd, &st) != 0) {
    out = Err(kReadFailedText + files::io_error_text(errno));
  } else if (!S_ISREG(st.st_mode)) {
    out = Err(kNotFileText);
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    out = Err(too_large);
  } else {
    out = files::read_all(fd);
    if (!out) {
      out = Err(kReadFailedText + out.error());
    } else if (out->size() > limit) {
      out = Err(too_large);  // the file grew after it was measured
    }
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text_document(const std::string& raw_path) {
  std::string path = files::trim_white_space(raw_path);
  if (!IsAbsolute(path)) return Err(kNotAbsoluteText);
  if (!OneOf(files::path_extension_lower(path), {"md", "txt", "markdown"})) return Err(kTextKindsText);
  auto bytes = ReadChecked(path, kMaxTextBytes, kTextTooLargeText);
  if (!bytes) return bytes;
  return files::decode_text(*bytes);
}

Result<std::string> read_media_data_uri(const std::string& raw_path) {
  std::string path = files::trim_white_space(raw_path);
  if (!IsAbsolute(path)) return Err(kNotAbsoluteText);
  std::string ext = files::path_extension_lower(path);
  if (!OneOf(ext, {"mp4", "m4v", "mov", "mkv", "webm", "mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"})) {
    return Err(kMediaKindsText);
  }
  auto bytes = ReadChecked(path, kMaxMediaBytes, kMediaTooLargeText);
  if (!bytes) return bytes;
  if (bytes->empty()) return Err(kEmptyFileText);
  std::string mime = files::media_mime_sniff(*bytes, ext);
  std::string out = "data:" + mime + ";base64,";
  out += files::base64_encode(*bytes);
  return out;
}

// Copies src into a fresh temporary sibling of target. A name that another
// writer took at the same clock reading is skipped for a fresh one.
Result<fs::path> CopyToTemp(const fs::path& src, const fs::path& target) {
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = files::atomic_temp_path(target);
    ec.clear();
    if (fs::copy_file(src, temp, fs::copy_options::none, ec)) return temp;
    if (ec != std::errc::file_exists) {
      ::unlink(temp.c_str());
      break;
    }
  }
  return Err(files::io_error_text(ec));
}

}  // namespace

Reply fs_read_absolute_text(const Args& args, const AppHandle&) {
  return Reply::From(read_text_document(args.text("path")));
}

Reply fs_read_absolute_data_uri(const Args& args, const AppHandle&) {
  return Reply::From(read_media_data_uri(args.text("path")));
}

Reply fs_write_data_uri_atomic(const Args& args, const AppHandle&) {
  // The data URI is decoded before the path is looked at.
  auto bytes = files::decode_data_uri(args.text("dataUri"));
  if (!bytes) return Reply::Error(bytes.error());
  auto path = files::resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return Reply::Error(path.error());
  if (Status s = files::write_file_atomic(*path, std::string_view(*bytes)); !s) return Reply::Error(s.error());
  return Reply::Value(Json(files::path_text(*path)));
}

Reply fs_copy_absolute_atomic(const Args& args, const AppHandle&) {
  const std::string& src = args.text("src");
  if (!IsAbsolute(src)) return Reply::Error(kSrcNotAbsoluteText);
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return Reply::Error(kSrcUnreadableText + files::io_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Reply::Error(kSrcNotFileText);
  auto path = files::resolve_under_root(args.text("root"), args.text("rel"));
  if (!path) return Reply::Error(path.error());
  if (Status s = files::create_parent_dirs(*path); !s) return Reply::Error(s.error());
  auto copied = CopyToTemp(src, *path);
  if (!copied) return Reply::Error(copied.error());
  const fs::path& temp = *copied;
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Reply::Error(files::io_error_text(err));
  }
  return Reply::Value(Json(files::path_text(*path)));
}

}  // namespace orva::commands
