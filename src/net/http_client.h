// The host's one HTTP layer: http and https only (also on redirects), TLS
// verification always on, per-request proxy (http, https, socks4, socks4a,
// socks5, socks5h) or the system proxy from the environment, connect / read /
// overall time-outs, streamed bodies and cancellation.
//
// A client is a set of options; every Send() opens its own connection and
// reuses nothing. Send() blocks the calling thread (run it on the task pool);
// a cancel from another thread wakes it at once. Callbacks run on the
// sending thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/cancel_signal.h"
#include "net/net_errors.h"

namespace orva::net {

using Bytes = std::vector<uint8_t>;
// [name, value] pairs; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class ProxyMode {
  kSystem,  // the proxy environment (http_proxy, https_proxy, all_proxy, no_proxy)
  kDirect,  // no proxy at all
  kCustom,  // ProxySetting::url for every request, no exception list
};

struct ProxySetting {
  ProxyMode mode = ProxyMode::kSystem;
  // kCustom: "scheme://[user[:password]@]host:port", the port always written.
  std::string url;
};

// Reads a proxy text the user gave. A bare "host:port" is an http proxy; a
// missing port is 80 (http), 443 (https) or 1080 (socks). Other schemes, or a
// text that does not parse, fail with "HTTP proxy configuration invalid".
Result<ProxySetting> ParseCustomProxy(std::string_view text);

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // Longest wait for the response head and between two body pieces; 0: none.
  std::chrono::milliseconds read_timeout{0};
  // Limit of the whole exchange; 0: none.
  std::chrono::milliseconds overall_timeout{0};
  ProxySetting proxy;
  bool follow_redirects = true;
  int max_redirects = 10;
  // Refuse http for the request and for every redirect (the maker's services
  // are https only; a redirect must not downgrade them).
  bool https_only = false;
  // Ask for and decode gzip, deflate, br and zstd bodies, unless the request
  // carries its own accept-encoding (then the body passes as sent).
  bool decode_body = true;
  // When set, redirects are followed here rather than inside libcurl, one
  // request per hop: called with each target before it is requested, it
  // answers the proxy for that target, or a text that ends the request as a
  // redirect failure carrying that text in `refused`.
  std::function<Result<ProxySetting>(const std::string& url)> redirect_proxy;
};

struct HttpRequest {
  std::string method = "GET";  // an HTTP token, used as given
  std::string url;             // http or https
  HeaderList headers;          // sent in order; the client adds no content-type or expect
  std::optional<Bytes> body;   // attached whatever the method (not for HEAD)
};

struct ResponseHead {
  int status = 0;
  // The final response's headers in arrival order: names in ASCII lower
  // case, values without surrounding blanks.
  HeaderList headers;
  // True when the body is delivered decoded (content-encoding no longer holds).
  bool body_decoded = false;
};

// Streaming receivers. Returning false stops the transfer (SendOutcome::kStopped).
struct ResponseHandler {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(const uint8_t* data, size_t size)> on_body;
};

enum class SendOutcome {
  kDone,       // the whole response arrived
  kFailed,     // see SendResult::failure
  kCancelled,  // the cancel signal was set
  kStopped,    // a handler returned false
};

struct SendResult {
  SendOutcome outcome = SendOutcome::kDone;
  HttpFailure failure;
  bool head_received = false;
};

// A whole response held in memory.
struct HttpResponse {
  int status = 0;
  HeaderList headers;
  bool body_decoded = false;
  Bytes body;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options) : options_(std::move(options)) {}

  const ClientOptions& options() const { return options_; }

  // Sends one request and streams the response to `handler`. `cancel`, when
  // given, stops it at any point without calling the handler again.
  SendResult Send(const HttpRequest& request, const ResponseHandler& handler,
                  CancelSignal* cancel = nullptr) const;

  // Sends and collects the whole response. A body over `max_body` bytes stops
  // the transfer (kStopped) with what arrived so far in `out`.
  SendResult Fetch(const HttpRequest& request, HttpResponse* out,
                   size_t max_body = SIZE_MAX, CancelSignal* cancel = nullptr) const;

 private:
  SendResult SendOnce(const HttpRequest& request, const ProxySetting& proxy, bool manual_redirects,
                      const ResponseHandler& handler, CancelSignal* cancel, std::string* next_url,
                      int* next_status) const;

  ClientOptions options_;
};

// True for a non-empty RFC 9110 token (method and header names).
bool IsHttpToken(std::string_view text);
// True when a header value holds no byte HTTP forbids (controls but TAB, DEL).
bool IsValidHeaderValue(std::string_view text);
// The first value of header `name` (compared ignoring ASCII case).
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);

// Test-only: trust the certificates in this PEM file (in place of the system
// roots) for servers and https proxies. Verification stays on. Empty resets.
void TEST_TrustCaFile(std::string pem_path);

}  // namespace orva::net
