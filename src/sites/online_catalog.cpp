/*
 * Fetches the list of online sites and single site packages over HTTPS, and returns their content
 * only after checking it. The list is downloaded with a size limit, parsed, and filtered entry by
 * entry, so that a bad entry lands in a rejected list while the others remain usable. A package
 * download checks its entry again, requires a public key, fetches the bytes and passes them
 * through digest, signature and text checks. The one piece of shared state is the test override of
 * the settings, guarded by a mutex.
 */
#include "sites/online_catalog.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "base/json_parse.h"
#include "files/text_encoding.h"
#include "ipc/args.h"
#include "base/json.h"
#include "net/http_client.h"
#include "net/url.h"
#include "sites/minisign.h"
#include "sites/site_id.h"
#include "sites/site_store.h"
#include "base/utf8.h"
#include "base/base64.h"
#include "base/text.h"

#ifndef ORVA_SITES_CATALOG_URL
// The folder must end with a slash: the catalogue name is appended to it directly, and the prefix
// test in ValidateOnlineEntry would otherwise also accept a sibling folder whose name merely
// starts the same.
#define ORVA_SITES_CATALOG_URL "https://updates.tovessa.invalid/palvo-releases/api-sites/"
#endif
#ifndef ORVA_UPDATER_PUBKEY
#define ORVA_UPDATER_PUBKEY ""
#endif

namespace orva::sites {

namespace {

// The catalogue may have 256 KiB and a package 1 MiB; content of exactly the limit passes. The
// package limit is also spelled out in a message of VerifyOnlinePackage, so change both together.
constexpr size_t kMaxCatalogBytes = 262144;
constexpr size_t kMaxPackageBytes = 1048576;
constexpr size_t kMaxEntries = 200;

constexpr char kCatalogFailed[] = "读取插件更新清单失败：";
constexpr char kTooLarge[] = "下载内容超过大小上限";
constexpr char kNoPubkey[] = "安装包缺少更新公钥，无法校验在线插件";

// Guards g_test_settings, which task threads may read while a test sets or clears it.
std::mutex g_settings_mu;
std::optional<OnlineCatalogSettings> g_test_settings;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a text of two Chinese
// characters counts as 2, not as its 6 bytes.
size_t CodePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool IsHexDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string StatusErrorText(int status, const std::string& url) {
  std::string kind = status < 500 ? "client error" : "server error";
  return "HTTP status " + kind + " (" + std::to_string(status) + ") for url (" + url + ")";
}

// base64 text -> UTF-8 text, with the label in the failure.
Result<std::string> DecodeLabelled(std::string_view text, const char* label) {
  auto raw = base::Base64DecodeStrict(base::TrimAscii(text, base::kAsciiWhiteSpace));
  if (!raw) return Err(std::string(label) + "不是有效 base64: " + raw.error());
  if (!base::IsValidUtf8(*raw)) return Err(std::string(label) + "不是 UTF-8 文本");
  return raw;
}

}  // namespace

// Returns a copy, so the caller holds no lock during its network work and keeps the same settings
// if the override changes meanwhile.
OnlineCatalogSettings CurrentOnlineSettings() {
  std::lock_guard lock(g_settings_mu);
  if (g_test_settings) return *g_test_settings;
  return {ORVA_SITES_CATALOG_URL, ORVA_UPDATER_PUBKEY};
}

TEST_ScopedOnlineSettings::TEST_ScopedOnlineSettings(OnlineCatalogSettings settings) {
  std::lock_guard lock(g_settings_mu);
  g_test_settings = std::move(settings);
}

// Clears the override instead of restoring an earlier one, so the lifetimes of two such objects
// must not overlap.
TEST_ScopedOnlineSettings::~TEST_ScopedOnlineSettings() {
  std::lock_guard lock(g_settings_mu);
  g_test_settings.reset();
}

// Three results must be kept apart by callers: an error, a success without a value when the object
// is missing, and a success with the body, which may be empty.
Result<std::optional<std::string>> FetchOnlineBytes(const std::string& url, size_t max_bytes, int timeout_s) {
  net::ClientOptions options;
  options.overall_timeout = std::chrono::seconds(timeout_s);
  options.https_only = true;  // the catalogue folder is https; no redirect may downgrade it
  net::HttpClient client(options);
  net::HttpRequest request;
  request.url = url;
  request.headers = {{"cache-control", "no-cache"}};

  std::string body;
  std::optional<std::string> stop_error;
  bool missing = false;
  net::ResponseHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    if (head.status == 403 || head.status == 404) {
      missing = true;
      return false;
    }
    if (head.status >= 400 && head.status <= 599) {
      stop_error = "服务器返回错误: " + StatusErrorText(head.status, url);
      return false;
    }
    // At most 19 digits are converted, and 19 nines still fit in 64 bits, so std::stoull cannot
    // overflow here. With a limit of 262144, a declared 262145 is refused before the body is read.
    if (auto length = net::FindHeader(head.headers, "content-length")) {
      // Only a declared length that is a plain number counts; anything else
      // is checked while reading.
      if (!length->empty() && length->size() < 20 &&
          std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          std::stoull(*length) > max_bytes) {
        stop_error = kTooLarge;
        return false;
      }
    }
    return true;
  };
  handler.on_body = [&](const uint8_t* data, size_t size) {
    // This check holds even when the length was absent or wrong. It runs before the append, so
    // `body` never grows past the limit: with 262000 bytes held and a limit of 262144, a block of
    // 144 fits and one of 145 stops.
    if (body.size() + size > max_bytes) {
      stop_error = kTooLarge;
      return false;
    }
    body.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  net::SendResult result = client.Send(request, handler);
  // The reasons noted by the handlers come before the client's outcome; otherwise a missing object
  // or an oversized body would be reported as a general network failure.
  if (missing) return std::optional<std::string>{};
  if (stop_error) return Err(*stop_error);
  switch (result.outcome) {
    case net::SendOutcome::kDone:
      return std::optional<std::string>(std::move(body));
    case net::SendOutcome::kFailed: {
      std::string cause = net::ClientFailureText(result.failure, url);
      // Once a response head has arrived, the failure is reported as an interrupted download
      // instead of a failed request.
      if (result.head_received) return Err("下载中断: " + cause);
      return Err("网络请求失败: " + cause);
    }
    case net::SendOutcome::kCancelled:
    case net::SendOutcome::kStopped:
      break;
  }
  return Err("网络请求失败: request stopped");
}

Status ValidateOnlineEntry(std::string_view site_id, const OnlineSiteEntry& entry, std::string_view folder_url) {
  if (auto st = ValidateSiteId(site_id); !st) return st;
  std::string_view version = base::TrimAscii(entry.version, base::kAsciiWhiteSpace);
  // The length is measured after trimming: 32 characters pass and 33 fail. The loop below then
  // limits them to ASCII letters, digits, dot, plus and minus.
  size_t version_chars = CodePoints(version);
  if (version_chars < 1 || version_chars > 32) return Err("版本号为空或过长");
  for (char c : version) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
              c == '-';
    if (!ok) return Err("版本号含非法字符");
  }
  auto url = net::ParseUrl(entry.url);
  if (!url) return Err("下载地址无效: " + url.error());
  if (url->scheme != "https" || url->query || url->fragment) return Err("下载地址必须是不带参数的 HTTPS 地址");
  std::string href = url->Href();
  // Both the text as given and its parsed form must start with the folder. For a folder ending in
  // "/a/", the text "/a/../b" has the right start but leads outside, so dot segments are refused
  // as well.
  if (entry.url.rfind(folder_url, 0) != 0 || href.rfind(folder_url, 0) != 0 ||
      entry.url.find("/../") != std::string::npos || entry.url.find("/./") != std::string::npos) {
    return Err("下载地址不在官方插件目录下");
  }
  if (!IsHexDigest(entry.sha256)) return Err("SHA256 格式无效");
  if (base::TrimAscii(entry.signature, base::kAsciiWhiteSpace).empty()) return Err("缺少签名");
  if (CodePoints(entry.notes) > 2000) return Err("更新说明过长");
  return Ok();
}

Result<OnlineSiteCatalog> ParseOnlineCatalog(std::string_view bytes, std::string_view folder_url) {
  if (bytes.size() > kMaxCatalogBytes) return Err("插件更新清单异常过大");
  const std::string kFormat = "插件更新清单格式无效: ";
  // From here to the entry loop, a fault in the document's frame fails the whole catalogue; faults
  // inside single entries are only collected.
  auto parsed = ParseOutsideJson(bytes);
  if (!parsed.ok()) return Err(kFormat + parsed.error);
  Json& doc = parsed.value;
  if (!doc.is_object()) return Err(kFormat + ipc::InvalidType(doc, "struct RawOnlineManifest"));
  for (const char* field : {"schemaVersion", "updatedAt", "sites"}) {
    if (!doc.contains(field)) return Err(kFormat + "missing field `" + field + "`");
  }
  const Json& version = doc["schemaVersion"];
  if (!version.is_number_unsigned() || version.get<uint64_t>() > 0xFFFFFFFFull) {
    return Err(kFormat + ipc::InvalidType(version, "u32"));
  }
  if (!doc["updatedAt"].is_string()) return Err(kFormat + ipc::InvalidType(doc["updatedAt"], "a string"));
  if (!doc["sites"].is_object()) return Err(kFormat + ipc::InvalidType(doc["sites"], "a map"));
  // Tested before any entry is read, so a catalogue of a newer version leads to the upgrade
  // message and not to a list of rejected entries.
  if (version.get<uint64_t>() != 1) {
    return Err("不支持的插件更新清单版本 " + std::to_string(version.get<uint64_t>()) + "（请先升级软件）");
  }
  const Json& sites = doc["sites"];
  if (sites.size() > kMaxEntries) return Err("插件更新清单条目过多");

  // Sorting by id makes the order of the rejected list independent of the document's order. The
  // pointers refer into `parsed`, which outlives the loop.
  std::map<std::string, const Json*> ordered;
  for (const auto& [id, value] : sites.items()) ordered[id] = &value;
  OnlineSiteCatalog catalog;
  catalog.updatedAt = doc["updatedAt"].get<std::string>();
  for (const auto& [id, value] : ordered) {
    auto entry = ReadOnlineSiteEntry(*value);
    if (!entry) {
      catalog.rejected.push_back(id + ": 字段不全: " + entry.error());
      continue;
    }
    if (auto st = ValidateOnlineEntry(id, *entry, folder_url); !st) {
      catalog.rejected.push_back(id + ": " + st.error());
      continue;
    }
    catalog.sites.emplace(id, std::move(*entry));
  }
  return catalog;
}

Result<std::string> UpdaterPubkey(const OnlineCatalogSettings& settings) {
  if (settings.updater_pubkey.empty()) return Err(kNoPubkey);
  return settings.updater_pubkey;
}

// Runs the checks from size and digest to signature and encoding, and returns the text only when
// all pass. The digest comes from the same entry as the signature, so it mainly detects damaged or
// incomplete files; the signature ties the bytes to the updater's key.
Result<std::string> VerifyOnlinePackage(std::string_view bytes, const OnlineSiteEntry& entry,
                                          std::string_view key_text) {
  if (bytes.size() > kMaxPackageBytes) return Err("插件文件超过 1 MiB 上限");
  // IsHexDigest accepts capital letters, so the listed digest is lower-cased before the
  // comparison.
  if (Sha256Hex(bytes) != base::LowerAscii(entry.sha256)) {
    return Err("插件文件 SHA256 校验失败（文件可能被篡改或未上传完整）");
  }
  // Key and signature are each a whole minisign file wrapped in base64. This removes the outer
  // layer; the parsers decode the base64 lines inside.
  auto key_file = DecodeLabelled(key_text, "更新公钥");
  if (!key_file) return key_file.take_error();
  auto key = ParseMinisignPublicKey(*key_file);
  if (!key) return Err("更新公钥无效: " + key.error());
  auto sig_file = DecodeLabelled(entry.signature, "插件签名");
  if (!sig_file) return sig_file.take_error();
  auto sig = ParseMinisignSignature(*sig_file);
  if (!sig) return Err("插件签名格式无效: " + sig.error());
  if (auto st = VerifyMinisign(*key, *sig, bytes); !st) return Err("插件签名校验失败，已拒绝安装: " + st.error());
  if (!base::IsValidUtf8(bytes)) return Err("插件文件必须是有效 UTF-8");
  return std::string(bytes);
}

Result<OnlineSiteCatalog> FetchOnlineCatalog(const OnlineCatalogSettings& settings) {
  auto bytes = FetchOnlineBytes(settings.folder_url + "manifest.json", kMaxCatalogBytes, 10);
  if (!bytes) return Err(kCatalogFailed + bytes.error());
  // A missing catalogue is a success with no sites, not an error.
  if (!*bytes) return OnlineSiteCatalog{};
  auto catalog = ParseOnlineCatalog(**bytes, settings.folder_url);
  if (!catalog) return Err(kCatalogFailed + catalog.error());
  return catalog;
}

Result<std::string> DownloadOnlineSite(const OnlineCatalogSettings& settings, std::string_view site_id,
                                         const OnlineSiteEntry& entry) {
  // The entry is a parameter and need not come from ParseOnlineCatalog, so it is checked again
  // before its address is used.
  if (auto st = ValidateOnlineEntry(site_id, entry, settings.folder_url); !st) return st.take_error();
  // Without a key the package could not be verified, so this fails before anything is downloaded.
  auto key = UpdaterPubkey(settings);
  if (!key) return key.take_error();
  auto bytes = FetchOnlineBytes(entry.url, kMaxPackageBytes, 60);
  const std::string unavailable = "云端插件文件不可用（可能已被撤回），请稍后重试：" + entry.url + ": ";
  if (!bytes) return Err(unavailable + bytes.error());
  // Unlike a missing catalogue, a missing package is an error, since the caller asked for this
  // very file.
  if (!*bytes) return Err(unavailable + "对象不存在");
  return VerifyOnlinePackage(**bytes, entry, *key);
}

}  // namespace orva::sites
