/*
 * Finds, fetches and installs a new release of the program. CheckForUpdate turns the endpoint's
 * JSON into an UpdateInfo, which supplies the url that DownloadArchive takes and the signature
 * text that InstallUpdateArchive takes. Installing has a fixed order: check the signature, unpack
 * into a staging folder, swap the files in by renames. Unpacking reads the archive twice, first to
 * check the entries and then to write them, so Extract relies on CheckEntries having passed. The
 * steps pass data through arguments and files; the one shared variable is the rename number set by
 * tests.
 */
#include "updater/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/json.h"
#include "net/http_client.h"
#include "net/url.h"
#include "sites/minisign.h"
#include "base/base64.h"

namespace orva::updater {
namespace fs = std::filesystem;

namespace {

// Rename numbers start at 1, so 0 matches none and leaves the swap undisturbed.
std::atomic<int> g_fail_rename_at{0};

bool IsHttpsUrl(const std::string& url) {
  auto parsed = net::ParseUrl(url);
  return parsed.ok() && parsed->scheme == "https";
}

// Turns "v1.10.2-beta" into {1, 10, 2}. Empty text, a non-digit or an empty piece, as in "1..2" or
// "1.", gives none, so callers can tell a malformed version from version 0.
std::optional<std::vector<uint64_t>> VersionParts(std::string_view v) {
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  // A pre-release or build suffix does not take part in the order.
  if (size_t cut = v.find_first_of("-+"); cut != std::string_view::npos) v = v.substr(0, cut);
  std::vector<uint64_t> parts;
  if (v.empty()) return std::nullopt;
  while (true) {
    size_t dot = v.find('.');
    std::string_view piece = v.substr(0, dot);
    // At most 18 digits keep n below 10^18, which a uint64_t holds without overflow.
    if (piece.empty() || piece.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

// True when `name` (an archive entry name) is relative and never steps up.
bool SafeRelativeName(std::string_view name) {
  if (name.empty() || name[0] == '/') return false;
  for (const auto& part : fs::path(std::string(name))) {
    // Whole parts are compared, so "lib..old/x" passes while "lib/../x" is refused.
    if (part == "..") return false;
  }
  return true;
}

// True when a symbolic link at `entry` pointing to `target` stays inside the
// unpacked folder.
bool LinkStaysInside(std::string_view entry, std::string_view target) {
  if (target.empty() || target[0] == '/') return false;
  // A relative link is resolved from the folder that holds it, so the walk starts with the entry's
  // parent path.
  fs::path joined = fs::path(std::string(entry)).parent_path() / std::string(target);
  int depth = 0;
  for (const auto& part : joined) {
    if (part == "..") {
      // Depth must not drop below zero at any point, not just at the end. For entry "lib/a" the
      // target "../orva" gives 1, 0, 1 and passes; "../../x" gives 1, 0, -1 and is refused, even
      // if later parts would climb back in.
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// The user's data and the updater's own folders beside the program: an
// update must never replace them.
bool IsReservedTopName(const std::string& name) {
  static const char* const kReserved[] = {"UserData", "ProtectedData", "Cache", "Logs", "webview-hevc",
                                          kStagingFolder, kBackupFolder};
  // Only the first part counts: "Cache/x" is reserved, "docs/Cache/x" is not. The name must not be
  // empty, since begin() of an empty path has nothing to point at; CheckEntries skips empty names
  // before calling this.
  const std::string top = fs::path(name).begin()->string();
  for (const char* r : kReserved) {
    if (top == r) return true;
  }
  return false;
}

// Tar archives often store names as "./orva". Without stripping, the first part of "./UserData"
// would be "." and slip past the reserved-name check, and "./orva" would not match the program
// file. The loop also handles a repeated "././".
std::string StripDotSlash(std::string name) {
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  return name;
}

// Owns one libarchive read handle for a single pass. A handle cannot be rewound, so the check and
// the extraction each open their own.
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
  bool Open(const fs::path& file) {
    archive_read_support_filter_gzip(a);

    archive_read_support_format_tar(a);
    return archive_read_open_filename(a, file.c_str(), 64 * 1024) == ARCHIVE_OK;
  }
  std::string Error() const {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
  }
};

// Checks every entry's name and kind without writing anything.
Status CheckEntries(const fs::path& file) {
  ArchiveReader r;
  if (!r.Open(file)) return Err("更新包无法打开：" + r.Error());
  archive_entry* entry = nullptr;
  bool has_program = false;
  int rc;
  while ((rc = archive_read_next_header(r.a, &entry)) == ARCHIVE_OK) {
    std::string name = StripDotSlash(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    if (name.empty()) continue;  // the archive's own "./"
    if (!SafeRelativeName(name)) return Err("更新包含有不安全的路径：" + name);
    if (IsReservedTopName(name)) return Err("更新包不能包含用户数据目录：" + name);
    // A hard link names a second path that the name checks above did not look at, so it is refused
    // before the file type is considered.
    if (archive_entry_hardlink(entry) != nullptr) return Err("更新包含有硬链接：" + name);
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !LinkStaysInside(name, target)) return Err("更新包含有指向目录外的链接：" + name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Err("更新包含有不支持的文件类型：" + name);
    }
    // The match is exact and needs a regular file: "bin/orva" or a symbolic link called "orva"
    // does not count.
    if (type == AE_IFREG && name == "orva") has_program = true;
    archive_read_data_skip(r.a);
  }
  // The loop ends on any code but ARCHIVE_OK, warnings included; only a proper end of archive is
  // accepted, so a truncated file fails here.
  if (rc != ARCHIVE_EOF) return Err("更新包已损坏：" + r.Error());
  if (!has_program) return Err("更新包缺少程序文件 orva");
  return Ok();
}

// Writes the entries below `staging`. On failure the files written so far stay there, and
// UnpackUpdate removes them.
Status Extract(const fs::path& file, const fs::path& staging) {
  ArchiveReader r;
  if (!r.Open(file)) return Err("更新包无法打开：" + r.Error());
  archive* out = archive_write_disk_new();
  // Names were checked before (the targets are made absolute under the
  // staging folder here, so the absolute-path guard cannot apply).
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  Status result = Ok();
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.a, &entry)) == ARCHIVE_OK) {
    std::string name = StripDotSlash(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    if (name.empty()) continue;
    // Only the entry's own path is moved under the staging folder. Symbolic link targets stay
    // relative as stored, so they still fit once the files are renamed into the program folder.
    archive_entry_set_pathname(entry, (staging / name).c_str());
    if (archive_write_header(out, entry) != ARCHIVE_OK) {
      result = Err("解压更新包失败：" + std::string(archive_error_string(out) ? archive_error_string(out) : name));
      break;
    }
    const void* buf;
    size_t size;
    la_int64_t offset;
    int drc;
    while ((drc = archive_read_data_block(r.a, &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
        // Forces a code other than ARCHIVE_EOF, so that the check after the loop reports the
        // failed write.
        drc = ARCHIVE_FATAL;
        break;
      }
    }
    if (drc != ARCHIVE_EOF) {
      result = Err("解压更新包失败：" + name);
      break;
    }
    archive_write_finish_entry(out);
  }
  // Leaving the loop early keeps rc at ARCHIVE_OK, so the end-of-archive check applies only while
  // no entry has failed; otherwise it would replace the more exact error.
  if (result.ok() && rc != ARCHIVE_EOF) result = Err("更新包已损坏：" + r.Error());
  archive_write_close(out);
  archive_write_free(out);
  return result;
}

// One rename of the swap, with the test seam's failure.
bool Rename(const fs::path& from, const fs::path& to, int* count, std::string* error) {
  ++*count;
  if (g_fail_rename_at.load() == *count) {
    *error = "rename failed (test)";
    return false;
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) *error = ec.message();
  return !ec;
}

}  // namespace

// The number stays set until another call changes it.
void TEST_FailSwapRenameAt(int n) { g_fail_rename_at = n; }

Result<UpdateInfo> ParseUpdateDocument(std::string_view text) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Err("更新信息格式错误：不是 JSON 对象");
  // A missing key and a value of the wrong type both read as none, so the required fields below
  // need just one test.
  auto str = [&](const Json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateInfo info;
  auto version = str(doc, "version");
  if (!version || !VersionParts(*version)) return Err("更新信息格式错误：缺少有效的 version");
  info.version = *version;
  info.notes = str(doc, "notes").value_or("");
  info.pub_date = str(doc, "pub_date").value_or("");
  // The platform's object sits at the top level beside "version", under the key "linux-x86_64",
  // and holds "url" and "signature".
  auto platform = doc.find(kUpdatePlatform);
  if (platform == doc.end() || !platform->is_object()) {
    return Err(std::string("更新信息中没有本平台（") + kUpdatePlatform + "）的安装包");
  }
  auto url = str(*platform, "url");
  auto signature = str(*platform, "signature");
  if (!url || !signature || signature->empty()) return Err("更新信息格式错误：缺少 url 或 signature");
  if (!IsHttpsUrl(*url)) return Err("更新包地址必须是 https：" + *url);
  info.url = *url;
  info.signature = *signature;
  return info;
}

// Missing pieces count as 0, so "1.2" equals "1.2.0". Pieces compare as numbers, so "1.10" is
// newer than "1.9". Suffixes are cut off first, which makes "1.2-rc1" equal to "1.2".
std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto pa = VersionParts(a);
  auto pb = VersionParts(b);
  if (!pa || !pb) return std::nullopt;
  size_t n = std::max(pa->size(), pb->size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = i < pa->size() ? (*pa)[i] : 0;
    uint64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Result<std::optional<UpdateInfo>> CheckForUpdate(const std::string& endpoint, const std::string& current,
                                                 net::CancelSignal* cancel) {
  if (!IsHttpsUrl(endpoint)) return Err("更新地址必须是 https：" + endpoint);
  net::ClientOptions options;
  options.https_only = true;
  options.overall_timeout = std::chrono::milliseconds(30'000);
  net::HttpClient client(options);
  net::HttpRequest request;
  request.url = endpoint;
  request.headers.emplace_back("accept", "application/json");
  net::HttpResponse response;
  net::SendResult sent = client.Fetch(request, &response, kUpdateDocumentLimit, cancel);
  if (sent.outcome == net::SendOutcome::kStopped) return Err("更新信息过大（超过 1 MiB）");
  if (sent.outcome == net::SendOutcome::kCancelled) return Err("检查更新已取消");
  if (sent.outcome != net::SendOutcome::kDone) return Err("检查更新失败：" + net::HttpErrorMessage(sent.failure, endpoint));
  // 204 is the service's answer for "nothing to offer" and has no body to parse, so it must be
  // handled before the document is read.
  if (response.status == 204) return std::optional<UpdateInfo>();
  if (response.status < 200 || response.status >= 300) {
    return Err("检查更新失败：服务器返回 HTTP " + std::to_string(response.status));
  }
  auto info = ParseUpdateDocument(std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
  if (!info.ok()) return Err(info.error());
  auto order = CompareVersions(info->version, current);
  // ParseUpdateDocument has already refused a malformed offered version, so no order here means
  // that `current` is the one that cannot be read.
  if (!order) return Err("无法比较版本号：" + current);
  // An equal or older version counts as no update, so the endpoint cannot offer a downgrade.
  if (*order <= 0) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(std::move(*info));
}

Status DownloadArchive(const std::string& url, const fs::path& file, const DownloadEvents& events, uint64_t limit,
                       net::CancelSignal* cancel) {
  if (!IsHttpsUrl(url)) return Err("更新包地址必须是 https：" + url);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return Err("无法写入更新包：" + file.string());
  net::ClientOptions options;
  options.https_only = true;
  options.read_timeout = std::chrono::milliseconds(60'000);
  net::HttpClient client(options);
  net::HttpRequest request;
  request.url = url;
  uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  int status = 0;
  net::ResponseHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    status = head.status;
    // Returning false ends the transfer before an error page is written as the archive; the saved
    // status gives the message below.
    if (status < 200 || status >= 300) return false;
    std::optional<uint64_t> length;
    // Content-Length counts the bytes on the wire. When the client decodes the body that number no
    // longer matches what on_body receives, so the length is treated as unknown.
    if (auto v = net::FindHeader(head.headers, "content-length"); v && !head.body_decoded) {
      try {
        length = std::stoull(*v);
      } catch (...) {
      }
    }
    if (length && *length > limit) {
      too_large = true;
      return false;
    }
    if (events.started) events.started(length);
    return true;
  };
  handler.on_body = [&](const uint8_t* data, size_t size) {
    // Counted before writing, so the file does not grow past `limit` even when the header was
    // absent or wrong.
    received += size;
    if (received > limit) {
      too_large = true;
      return false;
    }
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
      write_failed = true;
      return false;
    }
    if (events.progress) events.progress(size);
    return true;
  };
  net::SendResult sent = client.Send(request, handler, cancel);
  // Closing flushes the buffered bytes, so a full disk may show only now; `out` is tested again
  // below for that reason.
  out.close();
  Status result = Ok();
  // The handlers' own reasons come first. A handler that returns false also cuts the transfer
  // short, and the outcome alone would not say why.
  if (too_large) {
    result = Err("更新包过大（超过 1 GiB）");
  } else if (write_failed || !out) {
    result = Err("无法写入更新包：" + file.string());
  } else if (status != 0 && (status < 200 || status >= 300)) {
    result = Err("下载更新失败：服务器返回 HTTP " + std::to_string(status));
  } else if (sent.outcome == net::SendOutcome::kCancelled) {
    result = Err("下载更新已取消");
  } else if (sent.outcome != net::SendOutcome::kDone) {
    result = Err("下载更新失败：" + net::HttpErrorMessage(sent.failure, url));
  }
  if (!result.ok()) {
    // A partial archive is not left behind.
    fs::remove(file, ec);
    return result;
  }
  if (events.finished) events.finished();
  return Ok();
}

// Bad key, bad signature text, unreadable file and failed check all give the same
// kSignatureFailed. The key is base64 around the text of a minisign public-key file, so it is
// decoded once before parsing.
Status VerifyUpdateFile(const fs::path& file, const std::string& pubkey_b64, const std::string& signature_text) {
  auto key_text = base::Base64DecodeStrict(pubkey_b64);
  if (!key_text.ok()) return Err(kSignatureFailed);
  auto key = sites::ParseMinisignPublicKey(*key_text);
  auto sig = sites::ParseMinisignSignature(signature_text);
  if (!key.ok() || !sig.ok()) return Err(kSignatureFailed);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(kSignatureFailed);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Err(kSignatureFailed);
  }
  // Mapped rather than read: the archive may be large.
  std::string_view data;
  void* map = nullptr;
  // mmap refuses a length of zero, so an empty file is checked as an empty view and `map` stays
  // null, which also skips munmap.
  if (st.st_size > 0) {
    map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      ::close(fd);
      return Err(kSignatureFailed);
    }
    data = std::string_view(static_cast<const char*>(map), static_cast<size_t>(st.st_size));
  }
  Status verified = sites::VerifyMinisign(*key, *sig, data);
  // `data` points into the mapping, so it is released only after the check has finished.
  if (map) ::munmap(map, static_cast<size_t>(st.st_size));
  ::close(fd);
  if (!verified.ok()) return Err(kSignatureFailed);
  return Ok();
}

Status UnpackUpdate(const fs::path& archive, const fs::path& staging) {
  // Checked before the staging folder is touched, so a refused archive changes nothing on disk.
  if (Status s = CheckEntries(archive); !s.ok()) return s;
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return Err(std::string(kProgramFolderUnwritable) + ec.message());
  Status s = Extract(archive, staging);
  if (!s.ok()) fs::remove_all(staging, ec);
  return s;
}

Status SwapInProgram(const fs::path& staging, const fs::path& exe_dir) {
  std::error_code ec;
  const fs::path backup = exe_dir / kBackupFolder;
  fs::remove_all(backup, ec);
  fs::create_directories(backup, ec);
  if (ec) return Err(std::string(kProgramFolderUnwritable) + ec.message());
  std::vector<std::string> names;
  // Names are collected first because the renames below change the folder being listed.
  for (const auto& e : fs::directory_iterator(staging, ec)) names.push_back(e.path().filename().string());
  if (ec) return Err("读取更新暂存目录失败：" + ec.message());
  // Done steps, undone in reverse order on failure.
  struct Step {
    fs::path from, to;
  };
  std::vector<Step> done;
  int count = 0;
  std::string error;
  bool failed = false;
  for (const std::string& name : names) {
    if (name == kStagingFolder || name == kBackupFolder) continue;
    const fs::path target = exe_dir / name;
    // symlink_status does not follow links, so a dangling link also counts as present and is moved
    // to the backup instead of being overwritten.
    if (fs::exists(fs::symlink_status(target, ec))) {
      if (!Rename(target, backup / name, &count, &error)) {
        failed = true;
        break;
      }
      // Recorded only after it succeeded, so the undo does not touch a step that did not happen.
      // Replacing one existing entry takes two renames: if the fourth fails while replacing "orva"
      // and then "lib", three steps are undone.
      done.push_back({target, backup / name});
    }
    if (!Rename(staging / name, target, &count, &error)) {
      failed = true;
      break;
    }
    done.push_back({staging / name, target});
  }
  if (!failed) return Ok();
  // Newest first: the new file must leave `target` before the old one can return from the backup
  // to the same name.
  for (auto it = done.rbegin(); it != done.rend(); ++it) fs::rename(it->to, it->from, ec);
  return Err(std::string(kProgramFolderUnwritable) + error);
}

Status InstallUpdateArchive(const fs::path& archive, const std::string& pubkey_b64, const std::string& signature_text,
                            const fs::path& exe_dir) {
  // Nothing is unpacked until the signature matches.
  if (Status s = VerifyUpdateFile(archive, pubkey_b64, signature_text); !s.ok()) return s;
  if (::access(exe_dir.c_str(), W_OK) != 0) {
    return Err(std::string(kProgramFolderUnwritable) + std::strerror(errno));
  }
  const fs::path staging = exe_dir / kStagingFolder;
  if (Status s = UnpackUpdate(archive, staging); !s.ok()) return s;
  Status s = SwapInProgram(staging, exe_dir);
  std::error_code ec;
  // Removed after success and failure alike; after an undone swap it holds the new files again.
  // The backup folder stays until the next swap empties it.
  fs::remove_all(staging, ec);
  return s;
}

}  // namespace orva::updater
