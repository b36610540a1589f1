/*
 * Fetches a QV manifest, compares it with the active pack and, on a separate call, downloads and
 * installs the pack it names. QvCheckUpdate reads the body strictly, validates it and only
 * reports; QvInstallUpdate takes a manifest from its caller, so it validates again before touching
 * the network. The download streams through two handlers that cap the size and feed a running
 * SHA-256, and the bytes go on to QvVerifyPack and QvApplyHotUpdate once the digest matches. The
 * process-wide flag g_installing spans the whole install, from validation to the applied pack.
 */
#include "packs/qv_update.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "base/json_parse.h"
#include "base/product.h"
#include "files/text_encoding.h"
#include "net/http_client.h"
#include "net/url.h"
#include "packs/pack_keys.h"
#include "packs/qv_apply.h"
#include "packs/qv_store.h"
#include "packs/version.h"
#include "base/utf8.h"
#include "base/text.h"

#ifndef ORVA_QV_MANIFEST_URL
#define ORVA_QV_MANIFEST_URL "https://updates.tovessa.invalid/api/desktop/qv/manifest.json"
#endif

namespace orva::packs {
namespace {

constexpr char kDecodeText[] = "error decoding response body";
constexpr char kBadIdentityText[] = "QV 更新清单身份或版本无效";
constexpr char kPackNotHttpsText[] = "QV 更新包只允许 HTTPS 下载";
constexpr char kBadShaText[] = "QV 更新清单 SHA256 无效";
constexpr char kManifestNotHttpsText[] = "QV 更新清单只允许 HTTPS";
constexpr char kTooLargeText[] = "QV 更新包超过大小限制";
constexpr char kManifestTooLargeText[] = "QV 更新清单超过大小限制";
constexpr char kShaMismatchText[] = "QV 更新包 SHA256 校验失败";
constexpr char kBusyText[] = "QV 更新正在安装，请勿重复操作";
constexpr char kNoInstallDirText[] = "无法定位安装目录";

constexpr std::chrono::seconds kCheckTimeout{15};
// A manifest is a few hundred bytes; a body past this is not one, and is not
// held in memory.
constexpr size_t kManifestLimit = 1 << 20;
// Covers the whole transfer: a pack at the 128 MiB limit must average about 1.1 million bytes a
// second to arrive in time.
constexpr std::chrono::seconds kInstallTimeout{120};

// One install at a time in the process.
std::atomic_flag g_installing = ATOMIC_FLAG_INIT;

// Clears the install flag however the install ends.
struct InstallingGuard {
  ~InstallingGuard() { g_installing.clear(); }
};

const char* ReasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // A status with no entry gives nullptr, and HttpStatusErrorText then prints the bare number,
    // as in "(499)".
    default: return nullptr;
  }
}

// The client for the maker's service: one total time-out, the system proxy,
// default redirects, and no request header of its own.
net::HttpClient UpdateClient(std::chrono::seconds total) {
  net::ClientOptions options;
  options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(total);
  options.overall_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(total);
  options.decode_body = false;
  options.https_only = true;
  return net::HttpClient(options);
}

// Finishes the running digest, so call it once per state, after the last chunk. The buffer holds
// 64 lowercase hex digits and a closing NUL.
std::string HexDigest(crypto_hash_sha256_state* state) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

QvUpdateSettings ConfiguredQvUpdateSettings() { return {ORVA_QV_MANIFEST_URL, kVersion}; }

Json ToJson(const QvUpdateCheck& r) {
  return Json{{"currentVersion", r.currentVersion},
              {"latestVersion", r.latestVersion},
              {"available", r.available},
              {"compatible", r.compatible},
              {"manifest", ToJson(r.manifest)}};
}

Result<HotUpdateManifest> QvReadManifestBody(std::string_view body) {
  // Keys of the top-level object, to refuse one given twice (the JSON
  // reader would silently keep the last).
  std::vector<std::vector<std::string>> keys;
  bool duplicate = false;
  // `keys` holds one list per open object, so its size is the object nesting depth. In
  // {"id":1,"x":{"id":2}} the inner "id" is met at depth 2 and ignored, while {"id":1,"id":2}
  // meets the second at depth 1 and sets `duplicate`.
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys.emplace_back(); break;
      case Json::parse_event_t::object_end: keys.pop_back(); break;
      case Json::parse_event_t::key:
        if (keys.size() == 1) {
          const std::string& k = parsed.get_ref<const std::string&>();
          for (const auto& seen : keys.back()) duplicate |= seen == k;
          keys.back().push_back(k);
        }
        break;
      default: break;
    }
    return true;
  };
  auto parsed = ParseOutsideJson<Json>(body, callback);
  const Json& doc = parsed.value;
  if (!parsed.ok() || doc.is_discarded() || duplicate) return Err(kDecodeText);
  auto manifest = ReadHotUpdateManifest(doc);
  if (!manifest) return Err(kDecodeText);
  return manifest;
}

Status QvValidateManifest(const HotUpdateManifest& m) {
  // Trimming serves only the blank test: a version of spaces is refused, but one with outer spaces
  // goes on unchanged.
  if (m.id != "QV" || std::string(base::TrimWhiteSpace(m.version)).empty()) return Err(kBadIdentityText);
  auto url = net::ParseUrl(m.url);
  if (!url) return url.take_error();
  if (url->scheme != "https") return Err(kPackNotHttpsText);
  // SHA-256 yields 32 bytes, two hex digits each. Both letter cases pass here, which is why the
  // digest is later compared without regard to case.
  if (m.sha256.size() != 64) return Err(kBadShaText);
  for (char c : m.sha256) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return Err(kBadShaText);
  }
  return Ok();
}

std::string HttpStatusErrorText(int status, std::string_view url) {
  std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
  text += std::to_string(status);
  if (const char* reason = ReasonPhrase(status)) text += std::string(" ") + reason;
  text += ")";
  auto parsed = net::ParseUrl(url);
  // A URL that does not parse is simply left out; otherwise its password is dropped so that it
  // does not travel with the error text.
  if (parsed) text += " for url (" + parsed->HrefWithoutPassword() + ")";
  return text;
}

Status QvDownloadCapped(std::string* buffer, void* sha256_state, std::string_view chunk, uint64_t limit) {
  // Tested before the digest or buffer is touched, so both still describe the same bytes after a
  // refusal. With a limit of 10 and 6 bytes held, a chunk of 4 fits and one of 5 fails.
  if (buffer->size() + chunk.size() > limit) return Err(kTooLargeText);
  crypto_hash_sha256_update(static_cast<crypto_hash_sha256_state*>(sha256_state),
                            reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  buffer->append(chunk);
  return Ok();
}

Result<QvUpdateCheck> QvCheckUpdate(const ipc::AppHandle& app, const std::optional<std::string>& manifest_url,
                                      const QvUpdateSettings& settings) {
  // A given address wins even when it is an empty string; only an absent one falls back to the
  // default.
  const std::string address = manifest_url ? *manifest_url : settings.default_manifest_url;
  auto url = net::ParseUrl(address);
  if (!url) return url.take_error();
  if (url->scheme != "https") return Err(kManifestNotHttpsText);

  net::HttpRequest request;
  request.url = url->Href();
  net::HttpResponse response;
  const net::SendResult sent = UpdateClient(kCheckTimeout).Fetch(request, &response, kManifestLimit);
  if (sent.outcome == net::SendOutcome::kStopped) {
    // An error page can also pass the size limit; its status says more than its length, so it is
    // reported first.
    if (response.status >= 400 && response.status <= 599) {
      return Err(HttpStatusErrorText(response.status, request.url));
    }
    return Err(kManifestTooLargeText);
  }
  if (sent.outcome != net::SendOutcome::kDone) {
    return Err(net::ClientFailureText(sent.failure, request.url));
  }
  if (response.status >= 400 && response.status <= 599) {
    return Err(HttpStatusErrorText(response.status, request.url));
  }
  const std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  auto manifest = QvReadManifestBody(body);
  if (!manifest) return manifest.take_error();
  if (Status st = QvValidateManifest(*manifest); !st) return st.take_error();

  auto active = QvCurrentSnapshot(app);
  if (!active) return active.take_error();
  QvUpdateCheck out;
  out.currentVersion = (*active)->manifest.version;
  out.latestVersion = manifest->version;
  out.compatible = VersionAtLeast(settings.app_version, manifest->minAppVersion);
  // With application 2.0 and a manifest asking for 2.1, both flags are false even if the pack is
  // newer. A version equal to the active one can be compatible but is not available.
  out.available = out.compatible && VersionNewer(manifest->version, out.currentVersion);
  out.manifest = std::move(*manifest);
  return out;
}

Result<PackManifestInfo> QvInstallUpdate(const ipc::AppHandle& app, const HotUpdateManifest& manifest,
                                           const QvUpdateSettings& settings) {
  if (g_installing.test_and_set()) return Err(kBusyText);
  // Built only after the flag was won: in a refused call its destructor would clear the flag of
  // the install still running.
  InstallingGuard guard;

  if (Status st = QvValidateManifest(manifest); !st) return st.take_error();
  if (!VersionAtLeast(settings.app_version, manifest.minAppVersion)) {
    return Err("QV " + manifest.version + " 需要软件版本至少为 " + manifest.minAppVersion);
  }

  // The download: the size cap applies to the announced length and to
  // what actually arrives, and the digest is computed on the way in.
  net::HttpRequest request;
  request.url = manifest.url;
  std::string bytes;
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::optional<std::string> stop_error;
  net::ResponseHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    if (head.status >= 400 && head.status <= 599) {
      stop_error = HttpStatusErrorText(head.status, manifest.url);
      return false;
    }
    if (auto length = net::FindHeader(head.headers, "content-length")) {
      uint64_t announced = 0;
      // At most 19 digits: the largest such number, 9999999999999999999, is below 2^64, so stoull
      // cannot overflow. An empty or non-numeric length is no error; the cap in on_body still
      // holds.
      bool digits = !length->empty() && length->size() < 20;
      for (char c : *length) {
        if (c < '0' || c > '9') digits = false;
      }
      if (digits) announced = std::stoull(*length);
      if (digits && announced > kQvDownloadLimit) {
        stop_error = kTooLargeText;
        return false;
      }
      // Reached only with a length within the cap, so the header cannot make this reserve more
      // than 128 MiB up front.
      if (digits) bytes.reserve(announced);
    }
    return true;
  };
  handler.on_body = [&](const uint8_t* data, size_t size) {
    Status st = QvDownloadCapped(&bytes, &sha, std::string_view(reinterpret_cast<const char*>(data), size),
                                   kQvDownloadLimit);
    if (!st) {
      stop_error = st.error();
      return false;
    }
    return true;
  };
  const net::SendResult sent = UpdateClient(kInstallTimeout).Send(request, handler);
  // A handler's own reason is more exact than the outcome Send gives for the stop, so it goes
  // first.
  if (stop_error) return Err(*stop_error);
  if (sent.outcome != net::SendOutcome::kDone) {
    return Err(net::ClientFailureText(sent.failure, manifest.url));
  }
  if (!base::EqualsIgnoreAsciiCase(HexDigest(&sha), manifest.sha256)) return Err(kShaMismatchText);

  // The digest ties the bytes to the manifest; this opens the pack with the program's keys and
  // sets the source that the applied pack will carry.
  auto pack = QvVerifyPack(bytes, "current");
  if (!pack) return pack.take_error();
  // Builds the snapshot if there is none yet, which QvApplyHotUpdate needs because it fails on a
  // store without one. The version test that follows is an early refusal; it is repeated under the
  // build lock, as the active pack may change in between.
  auto active = QvCurrentSnapshot(app);
  if (!active) return active.take_error();
  if (Status st = QvCheckCompatibility(pack->manifest, manifest, settings.app_version,
                                         (*active)->manifest.version);
      !st) {
    return st.take_error();
  }
  const QvLocation where = QvLocationOf(app);
  const auto slot_dir = QvSlotDir(where);
  // An empty exe_dir would make the slot folder the relative path "ProtectedData", under whatever
  // the working directory is. Testing slot_dir first guarantees that exe_dir has a value.
  if (!slot_dir || where.exe_dir->empty()) return Err(kNoInstallDirText);
  auto applied = QvApplyHotUpdate(QvStore(where), std::move(*pack), manifest, settings.app_version,
                                     *slot_dir, bytes, QvPackKeys());
  if (!applied) return applied.take_error();
  return PackManifestInfoOf(**applied);
}

}  // namespace orva::packs
