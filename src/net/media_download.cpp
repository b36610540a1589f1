/*
 * Fetches one URL with GET into memory and answers with a base64 data URI or a failure text.
 * RunGatedDownload registers the request id, and the guard it gets back supplies the cancel signal
 * that Download hands to the send. While the send runs, the two handlers fill captured locals
 * (status, headers, body, too_large); once it returns, those and the outcome choose the answer. A
 * 2xx body gets its type from ImageMimeOfDownload, while an error body goes through DecodeBodyText
 * into DownloadStatusError. The read time-out is a process-wide atomic.
 */
#include "net/media_download.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "files/data_uri.h"
#include "files/text_encoding.h"
#include "net/gated_fetch.h"
#include "net/text_charset.h"
#include "net/url.h"
#include "base/utf8.h"
#include "base/base64.h"
#include "base/text.h"

namespace orva::net {
namespace {

// An error body is read only this far: the excerpt needs 160 characters,
// and a server must not make the host hold a large error page.
constexpr size_t kErrorBodyCap = 64 * 1024;

// Atomic because a test may store a new value while a download on another thread loads it.
std::atomic<int64_t> g_read_timeout_ms{15'000};

bool IsVisibleAscii(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// A value with control or non-ASCII bytes counts as absent, so such bytes reach neither the data
// URI nor the error text.
std::optional<std::string> VisibleHeader(const HeaderList& headers, std::string_view name) {
  auto value = FindHeader(headers, name);
  if (value && !IsVisibleAscii(*value)) return std::nullopt;
  return value;
}


// Decodes one UTF-8 code point at `i` (the text is valid UTF-8).
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  // The lead byte alone gives the length, which is why the text must be valid UTF-8. E3 80 80 has
  // length 3, keeps 0x3 from the lead byte, then takes six bits from each of the other two:
  // U+3000.
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  i += len;
  return cp;
}

bool IsUnicodeWhiteSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The words of `text` joined by single blanks, cut after `max` characters.
std::string WordsExcerpt(std::string_view text, size_t max) {
  std::string out;
  size_t chars = 0;
  bool pending_blank = false;
  size_t i = 0;
  while (i < text.size() && chars < max) {
    size_t start = i;
    uint32_t cp = NextCodePoint(text, i);
    if (IsUnicodeWhiteSpace(cp)) {
      // A run of white space is only remembered here and written when the next word starts, so
      // leading and trailing blanks never reach the excerpt.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out += ' ';
      pending_blank = false;
      // The joining blank counts towards `max` too: with max 3, "ab cd" stops here as "ab" plus
      // the blank.
      if (++chars == max) break;
    }
    out.append(text.substr(start, i - start));
    ++chars;
  }
  return out;
}

Result<std::string> Download(const DownloadInput& in, CancelSignal& signal) {
  if (signal.cancelled()) return Err(kRequestCancelled);
  GatewayLimits limits = CurrentGatewayLimits();
  ClientOptions options;
  options.connect_timeout = limits.gated_connect;
  options.read_timeout = DownloadReadTimeout();
  std::string proxy = in.proxy ? std::string(base::TrimWhiteSpace(*in.proxy)) : std::string();
  // Loopback targets go direct, every other one through the chosen proxy;
  // the rule is applied again to each redirect target.
  ProxySetting outward;
  // A bad proxy text is kept rather than returned at once, because a loopback target needs no
  // proxy and must still work. It becomes the answer when a target that is not loopback comes up,
  // either the first URL or a redirect.
  std::optional<std::string> proxy_fault;
  if (!proxy.empty()) {
    auto custom = ParseCustomProxy(proxy);
    if (custom.ok()) outward = *custom;
    else proxy_fault = custom.error();
  }
  if (IsLoopbackUrl(in.url)) {
    options.proxy.mode = ProxyMode::kDirect;
  } else if (proxy_fault) {
    return Err(*proxy_fault);
  } else {
    options.proxy = outward;
  }
  // Captures by value, so the copy stored in the client's options does not depend on these locals.
  options.redirect_proxy = [outward, proxy_fault](const std::string& url) -> Result<ProxySetting> {
    if (IsLoopbackUrl(url)) return ProxySetting{ProxyMode::kDirect, {}};
    if (proxy_fault) return Err(*proxy_fault);
    return outward;
  };
  HttpClient client(options);
  HttpRequest request{"GET", in.url, {{"user-agent", kDefaultUserAgent}}, std::nullopt};

  int status = 0;
  HeaderList headers;
  std::string body;
  bool too_large = false;
  ResponseHandler handler;
  // Clearing the body ties it to the latest head: should the handler run again for another
  // attempt, bytes of the earlier one do not mix in.
  handler.on_head = [&](const ResponseHead& head) {
    status = head.status;
    headers = head.headers;
    body.clear();
    return true;
  };
  handler.on_body = [&](const uint8_t* data, size_t size) {
    bool success = status >= 200 && status <= 299;
    size_t cap = success ? kMaxDownloadBytes : kErrorBodyCap;
    // The body never grows past its cap, so the subtraction below cannot wrap. With 65,000 error
    // bytes held and 1,000 more arriving, 536 are appended to reach 65,536. A 2xx body of exactly
    // 50,331,648 bytes still passes; one byte more stops it.
    if (body.size() + size > cap) {
      if (success) {
        too_large = true;  // stop reading at once: the answer is known
        return false;
      }
      body.append(reinterpret_cast<const char*>(data), cap - body.size());
      return false;  // the excerpt has all it needs
    }
    body.append(reinterpret_cast<const char*>(data), size);
    return true;
  };

  SendResult result = SendWithReconnect(client, request, handler, signal, limits.retry_delay);
  // Cancellation is tested before anything else, so a cancel that lands just as the transfer ends
  // still wins over a finished body or another failure.
  if (signal.cancelled() || result.outcome == SendOutcome::kCancelled) return Err(kRequestCancelled);

  bool success = status >= 200 && status <= 299;
  if (success) {
    // The on_body handler ended this transfer itself, so the outcome is not a failure and the flag
    // has to be tested separately.
    if (too_large) return Err(kImageTooLarge);
    if (result.outcome == SendOutcome::kFailed) {
      if (!result.failure.refused.empty()) return Err(result.failure.refused);
      return Err(HttpErrorMessage(result.failure, in.url));
    }
    // A success status without a body, such as 204, is an error here: there is nothing to put in a
    // data URI.
    if (body.empty()) return Err(kEmptyImage);
    std::string type = VisibleHeader(headers, "content-type").value_or("");
    return "data:" + ImageMimeOfDownload(body, type) + ";base64," + base::Base64Encode(body);
  }
  if (!result.head_received) return Err(HttpErrorMessage(result.failure, in.url));
  // An error status: a body that failed half-way counts as unreadable.
  std::string text;
  // A body cut at the error cap ends as stopped, not failed, so its first 64 KiB still supply the
  // excerpt.
  if (result.outcome != SendOutcome::kFailed) {
    text = DecodeBodyText(body, VisibleHeader(headers, "content-type"));
  }
  return Err(DownloadStatusError(status, in.url, VisibleHeader(headers, "x-tengine-error"), text));
}

}  // namespace

// The first bytes win over the declared type: a PNG sent as "text/plain" is still "image/png".
std::string ImageMimeOfDownload(std::string_view body, std::string_view content_type) {
  auto starts = [&](std::string_view sig) { return body.substr(0, sig.size()) == sig; };
  if (body.size() >= 8 && starts(std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
  if (body.size() >= 3 && starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (body.size() >= 6 && (starts("GIF87a") || starts("GIF89a"))) return "image/gif";
  // In a RIFF file bytes 4 to 7 hold the size, so the format name is compared at offset 8.
  if (body.size() >= 12 && starts("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
  // Parameters are dropped before the comparison: "Image/BMP; q=1" becomes "image/bmp". Without a
  // ";" find gives npos and the whole value is kept.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  std::string lower = base::LowerAscii(base::TrimWhiteSpace(type));
  if (lower.size() >= 6 && lower.rfind("image/", 0) == 0) return lower;
  return "image/jpeg";
}

std::string DownloadStatusError(int status, std::string_view url,
                                  const std::optional<std::string>& error_header,
                                  std::string_view body_text) {
  std::string text = "Media download failed with status " + std::to_string(status) + " for " +
                     UrlOrigin(url).value_or("unknown origin");
  if (error_header) {
    std::string trimmed = std::string(base::TrimWhiteSpace(*error_header));
    if (!trimmed.empty()) text += " (" + trimmed + ")";
  }
  // The optional parts are added only when they have text, so a blank header or body leaves no
  // empty parentheses or dangling colon.
  std::string excerpt = WordsExcerpt(body_text, kErrorExcerptChars);
  if (!excerpt.empty()) text += ": " + excerpt;
  return text;
}

std::chrono::milliseconds DownloadReadTimeout() {
  return std::chrono::milliseconds(g_read_timeout_ms.load());
}

// Affects downloads started afterwards; a running one has already copied the value into its
// options.
void TEST_SetDownloadReadTimeout(std::chrono::milliseconds timeout) {
  g_read_timeout_ms.store(timeout.count());
}

std::string DefaultDownloadId() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which becomes 0 so that the id has no second
  // minus sign.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return "dl-" + std::to_string(ns > 0 ? ns : 0);
}

// A missing or blank id is replaced by a generated one, so registration cannot fail as blank. It
// can still fail as a duplicate or as already cancelled, and then no request is sent.
Result<std::string> RunGatedDownload(const DownloadInput& input, RequestRegistry& registry) {
  std::string id = input.request_id && !IsBlankText(*input.request_id) ? *input.request_id
                                                                        : DefaultDownloadId();
  auto guard = registry.RegisterRequest(id);
  if (!guard.ok()) return guard.take_error();
  return Download(input, guard->signal());
  // The guard ends here, before the answer: the id is free again.
}

}  // namespace orva::net
