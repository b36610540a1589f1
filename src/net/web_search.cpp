/*
 * Runs a web search over HTTP and returns the result page as plain text. RunWebSearch trims and
 * encodes the query, builds the address from SearchEndpoint, collects the response through two
 * callbacks, and then decodes the body by its Content-Type before HtmlToText reduces it. The
 * endpoint override is the state shared between calls, guarded by a mutex.
 */
#include "net/web_search.h"

#include <mutex>

#include "files/text_encoding.h"
#include "net/html_to_text.h"
#include "net/http_client.h"
#include "net/text_charset.h"
#include "base/utf8.h"

#ifndef ORVA_WEB_SEARCH_BASE
#define ORVA_WEB_SEARCH_BASE "https://cn.bing.com"
#endif

namespace orva::net {
namespace {

constexpr std::chrono::milliseconds kSearchTimeout{15'000};

std::mutex g_endpoint_mu;
// Guarded by g_endpoint_mu. Empty means no override, so setting an empty string brings the
// built-in base back.
std::string g_test_endpoint;

}  // namespace

// Form encoding, not the URL parser's escaping: "a b&c" becomes "a+b%26c", so the query cannot add
// parameters of its own. Three output bytes per input byte is the worst case reserved.
std::string FormUrlEncode(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                c == '-' || c == '.' || c == '_';
    if (keep) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string SearchEndpoint() {
  std::lock_guard lock(g_endpoint_mu);
  std::string base = g_test_endpoint.empty() ? std::string(ORVA_WEB_SEARCH_BASE) : g_test_endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void TEST_SetSearchEndpoint(std::string base) {
  std::lock_guard lock(g_endpoint_mu);
  g_test_endpoint = std::move(base);
}

Result<std::string> RunWebSearch(const std::string& query) {
  std::string q = std::string(base::TrimWhiteSpace(query));
  if (q.empty()) return Err(kSearchQueryMissing);

  ClientOptions options;  // the system proxy settings apply
  options.connect_timeout = kSearchTimeout;
  options.overall_timeout = kSearchTimeout;
  HttpRequest request;
  request.url = SearchEndpoint() + "/search?q=" + FormUrlEncode(q) + "&setlang=zh-CN";
  request.headers = {{"User-Agent", kSearchUserAgent}, {"Accept-Language", "zh-CN,zh;q=0.9"}};

  int status = 0;
  std::optional<std::string> content_type;
  std::string body;
  ResponseHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    status = head.status;
    content_type = FindHeader(head.headers, "content-type");
    return status >= 200 && status <= 299;  // an error page is not read
  };
  handler.on_body = [&](const uint8_t* data, size_t size) {
    // Chunks are joined raw and decoded once at the end, because a multi-byte character may be
    // split between two of them.
    body.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  SendResult sent = HttpClient(options).Send(request, handler);
  if (sent.outcome == SendOutcome::kFailed && !sent.head_received) {
    std::string text = ClientFailureText(sent.failure, request.url);
    // A request that could not even be made is the client's fault, not the search's.
    if (sent.failure.stage == FailureStage::kBuild) return Err(text);
    return Err(kSearchFailed + text);
  }
  // Checked before the transfer outcome, so a refused status is reported as such, for example
  // "HTTP 503", however the exchange ended.
  if (status < 200 || status > 299) return Err(kSearchFailed + std::string("HTTP ") + std::to_string(status));
  if (sent.outcome == SendOutcome::kFailed) return Err(ClientFailureText(sent.failure, request.url));

  std::string text = HtmlToText(DecodeBodyText(body, content_type), kSearchTextLimit);
  if (text.empty()) return Err(kSearchNothingParsed);
  return text;
}

}  // namespace orva::net
