// The gateway's streamed fetch: one request of the page to an outside
// server, answered as FetchEvent messages (meta, data…, end | error) on the
// page's channel, registered by request id so that a cancel stops it.
// RunGatedFetch blocks its thread (a task of the async runtime).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "net/http_client.h"
#include "net/request_registry.h"

namespace orva::net {

inline constexpr const char kDefaultUserAgent[] = "kestrelpalvo-desktop/1.0";
inline constexpr const char kBodyDecodeFailed[] = "请求体解码失败: ";
inline constexpr const char kLoopbackOnly[] = "loopback_fetch 只允许本机回环地址";

// Time limits of the gateway's commands. Tests shorten them.
struct GatewayLimits {
  std::chrono::milliseconds gated_connect{60'000};
  std::chrono::milliseconds gated_read{3'600'000};
  std::chrono::milliseconds retry_delay{600};
  std::chrono::milliseconds loopback_connect{10'000};
  std::chrono::milliseconds loopback_read{3'600'000};
};
GatewayLimits CurrentGatewayLimits();
void TEST_SetGatewayLimits(const GatewayLimits& limits);

// Delivers one FetchEvent message; an error means it did not reach the page.
using EventSender = std::function<Status(const Json& message)>;
// Delivers one message already written as JSON text: the data messages,
// built in a reused buffer so that the body's base64 is written once.
using TextSender = std::function<Status(const std::string& message_json)>;

struct GatedFetchInput {
  std::string request_id;
  std::string url;
  std::optional<std::string> method;
  HeaderList headers;
  std::optional<Bytes> body;
  std::optional<std::string> body_text;
  std::optional<std::string> body_b64;
  std::optional<std::string> proxy;
  // Only this machine: the URL and every redirect target must be loopback
  // (credentials of a local server never follow a hop elsewhere).
  bool loopback_only = false;
};

// The body to send: bodyText's UTF-8 bytes, else bodyB64 decoded (blanks
// around it trimmed, exact "=" padding), else body. Fails with
// "请求体解码失败: " and the decoder's message.
// Sends the request; when the connection could not be made at all, waits
// `delay` (a cancel ends the wait) and tries once more.
SendResult SendWithReconnect(HttpClient& client, const HttpRequest& request,
                               const ResponseHandler& handler, CancelSignal& signal,
                               std::chrono::milliseconds delay);

Result<std::optional<Bytes>> DecodeRequestBody(const std::optional<std::string>& body_text,
                                                 const std::optional<std::string>& body_b64,
                                                 const std::optional<Bytes>& body);

// Drops user-agent pairs with a blank value; adds the default one when none
// is left.
void EnsureDefaultUserAgent(HeaderList& headers);

// How many body bytes go into one data message for a content type (0: pass
// each piece on as it arrives).
size_t StreamChunkSize(std::string_view content_type);

// The custom proxy a request names: the text trimmed of white space; none
// when that is empty, else ParseCustomProxy's setting or its failure
// ("HTTP proxy configuration invalid").
Result<std::optional<ProxySetting>> CustomProxySetting(std::string_view text);

// Method text → upper-cased HTTP method, or "invalid HTTP method".
Result<std::string> NormalizeMethod(const std::optional<std::string>& method);

// The whole command: decode, register, run, unregister. Answers Unit after
// "end", "REQUEST_CANCELLED" when cancelled, else the failure text. Data
// messages go to `send_text` when given, else to `send` as JSON values.
Status RunGatedFetch(const GatedFetchInput& input, const EventSender& send, RequestRegistry& registry,
                     const TextSender& send_text = nullptr);

}  // namespace orva::net
