#include "net/gated_fetch.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "files/data_uri.h"
#include "net/url.h"

namespace orva::net {
namespace {

std::mutex g_limits_mu;
GatewayLimits g_limits;

// Standard base64 with padding; a table of 12-bit pairs keeps this well
// above network speed on loopback.
std::string EncodeBase64(const uint8_t* data, size_t size) {
  static const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const std::vector<uint16_t> pairs = [] {
    std::vector<uint16_t> t(4096);
    for (int i = 0; i < 4096; ++i) {
      char two[2] = {alphabet[i >> 6], alphabet[i & 63]};
      std::memcpy(&t[size_t(i)], two, 2);
    }
    return t;
  }();
  std::string out(((size + 2) / 3) * 4, '\0');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    std::memcpy(o, &pairs[v >> 12], 2);
    std::memcpy(o + 2, &pairs[v & 4095], 2);
    o += 4;
  }
  if (size - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = o[3] = '=';
  } else if (size - i == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = '=';
  }
  return out;
}

// Trims Unicode white space at both ends of UTF-8 text.
std::string TrimUnicode(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start && u_isUWhiteSpace(u.char32At(u.moveIndex32(end, -1))))
    end = u.moveIndex32(end, -1);
  std::string out;
  u.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

bool IsVisibleAscii(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

Json FetchEvent(const char* name) { return Json{{"event", name}}; }

Json ErrorEvent(const std::string& message) {
  Json m = FetchEvent("error");
  m["data"] = Json{{"message", message}};
  return m;
}


// Steps after registration: headers, proxy, method, send (one retry of a
// failed connection), then meta and the body.
Status Run(const GatedFetchInput& in, std::optional<Bytes> body, const EventSender& send,
           CancelSignal& signal) {
  if (signal.cancelled()) return Err(kRequestCancelled);
  HeaderList headers = in.headers;
  ensure_default_user_agent(headers);

  // The label follows the text alone: a proxy that does not parse is custom too.
  auto custom = custom_proxy_setting(in.proxy.value_or(""));
  const char* egress = custom.ok() && !*custom ? kEgressSystem : kEgressCustomProxy;
  GatewayLimits limits = CurrentGatewayLimits();
  ClientOptions options;
  options.connect_timeout = limits.gated_connect;
  options.read_timeout = limits.gated_read;
  if (is_loopback_url(in.url)) {
    options.proxy.mode = ProxyMode::kDirect;
  } else if (!custom.ok()) {
    return custom.take_error();
  } else if (*custom) {
    options.proxy = **custom;
  }
  auto method = NormalizeMethod(in.method);
  if (!method.ok()) return method.take_error();
  HttpRequest request{*method, in.url, std::move(headers), std::move(body)};
  HttpClient client(options);

  // The streaming state of the one response.
  std::string delivery_error;
  bool delivery_failed = false;
  bool meta_sent = false;
  size_t chunk = 32768;
  Bytes buffer;
  auto send_data = [&](const uint8_t* data, size_t size) {
    Json m = FetchEvent("data");
    m["data"]["chunk"] = EncodeBase64(data, size);  // moved, not copied
    auto st = send(m);
    if (!st.ok()) {
      delivery_failed = true;
      delivery_error = st.error();
    }
    return st.ok();
  };
  ResponseHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    if (signal.cancelled()) return false;
    Json pairs = Json::array();
    for (const auto& [name, value] : head.headers) {
      if (name == "content-length" || name == "transfer-encoding") continue;
      // The encoding header stays when the body passes undecoded.
      if (name == "content-encoding" && head.body_decoded) continue;
      if (!IsVisibleAscii(value)) continue;
      pairs.push_back(Json::array({name, value}));
    }
    auto type = FindHeader(head.headers, "content-type");
    chunk = stream_chunk_size(type && IsVisibleAscii(*type) ? *type : "");
    Json m = FetchEvent("meta");
    m["data"] = Json{{"status", head.status}, {"headers", std::move(pairs)}};
    auto st = send(m);
    if (!st.ok()) {
      delivery_failed = true;
      delivery_error = st.error();
      return false;
    }
    meta_sent = true;
    return true;
  };
  handler.on_body = [&](const uint8_t* data, size_t size) {
    if (signal.cancelled()) return false;
    if (chunk == 0) return send_data(data, size);
    // Whole chunks go straight from the network piece when the buffer is empty.
    if (buffer.empty()) {
      while (size >= chunk) {
        if (!send_data(data, chunk)) return false;
        data += chunk;
        size -= chunk;
      }
      buffer.assign(data, data + size);
      return true;
    }
    buffer.insert(buffer.end(), data, data + size);
    size_t offset = 0;
    while (buffer.size() - offset >= chunk) {
      if (!send_data(buffer.data() + offset, chunk)) return false;
      offset += chunk;
    }
    buffer.erase(buffer.begin(), buffer.begin() + long(offset));
    return true;
  };

  SendResult result = send_with_reconnect(client, request, handler, signal, limits.retry_delay);
  if (signal.cancelled() || result.outcome == SendOutcome::kCancelled) {
    return Err(kRequestCancelled);
  }
  if (delivery_failed) {
    // meta that cannot be delivered abandons the request silently; a lost
    // data message ends it as failed rather than as a body with a gap.
    if (meta_sent) send(ErrorEvent(delivery_error));
    return Err(delivery_error);
  }
  if (result.outcome == SendOutcome::kFailed) {
    std::string message = http_error_message(result.failure, in.url);
    if (!result.head_received) message = WithEgress(message, egress);
    send(ErrorEvent(message));
    return Err(message);
  }
  if (!buffer.empty() && !send_data(buffer.data(), buffer.size())) {
    send(ErrorEvent(delivery_error));
    return Err(delivery_error);
  }
  send(FetchEvent("end"));
  return Ok();
}

}  // namespace

GatewayLimits CurrentGatewayLimits() {
  std::lock_guard lock(g_limits_mu);
  return g_limits;
}

void TEST_SetGatewayLimits(const GatewayLimits& limits) {
  std::lock_guard lock(g_limits_mu);
  g_limits = limits;
}

SendResult send_with_reconnect(HttpClient& client, const HttpRequest& request,
                               const ResponseHandler& handler, CancelSignal& signal,
                               std::chrono::milliseconds delay) {
  SendResult result = client.Send(request, handler, &signal);
  if (result.outcome == SendOutcome::kFailed && !result.head_received &&
      result.failure.stage == FailureStage::kConnect && !signal.cancelled()) {
    signal.SleepUnlessCancelled(delay);
    if (!signal.cancelled()) result = client.Send(request, handler, &signal);
  }
  return result;
}

Result<std::optional<Bytes>> decode_request_body(const std::optional<std::string>& body_text,
                                                 const std::optional<std::string>& body_b64,
                                                 const std::optional<Bytes>& body) {
  if (body_text) return std::optional<Bytes>(Bytes(body_text->begin(), body_text->end()));
  if (body_b64) {
    auto bytes = files::base64_decode_strict(TrimUnicode(*body_b64));
    if (!bytes.ok()) return Err(kBodyDecodeFailed + bytes.error());
    return std::optional<Bytes>(Bytes(bytes->begin(), bytes->end()));
  }
  return body;
}

void ensure_default_user_agent(HeaderList& headers) {
  std::erase_if(headers, [](const auto& h) {
    return EqualsIgnoreAsciiCase(h.first, "user-agent") && TrimUnicode(h.second).empty();
  });
  if (!FindHeader(headers, "user-agent")) headers.emplace_back("user-agent", kDefaultUserAgent);
}

size_t stream_chunk_size(std::string_view content_type) {
  std::string t(content_type);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  auto starts = [&](const char* p) { return t.rfind(p, 0) == 0; };
  if (starts("text/event-stream")) return 0;
  if (starts("image/") || starts("video/") || starts("audio/")) return 262144;
  if (t.find("octet-stream") != std::string::npos) return 262144;
  if (starts("application/json")) return 262144;
  return 32768;
}

Result<std::optional<ProxySetting>> custom_proxy_setting(std::string_view text) {
  std::string trimmed = TrimUnicode(std::string(text));
  if (trimmed.empty()) return std::optional<ProxySetting>();
  auto parsed = ParseCustomProxy(trimmed);
  if (!parsed.ok()) return parsed.take_error();
  return std::optional<ProxySetting>(std::move(*parsed));
}

Result<std::string> NormalizeMethod(const std::optional<std::string>& method) {
  if (!method) return std::string("GET");
  std::string upper;
  icu::UnicodeString::fromUTF8(*method).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  if (!IsHttpToken(upper)) return Err(kInvalidMethod);
  return upper;
}

Status RunGatedFetch(const GatedFetchInput& input, const EventSender& send,
                     RequestRegistry& registry) {
  auto body = decode_request_body(input.body_text, input.body_b64, input.body);
  if (!body.ok()) return body.take_error();
  auto guard = registry.register_request(input.request_id);
  if (!guard.ok()) return guard.take_error();
  return Run(input, std::move(*body), send, guard->signal());
  // The guard ends here, just before the answer: the id is free again.
}

}  // namespace orva::net
