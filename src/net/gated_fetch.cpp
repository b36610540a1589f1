#include "net/gated_fetch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "files/data_uri.h"
#include "net/url.h"
#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"

namespace orva::net {
namespace {

std::mutex g_limits_mu;
GatewayLimits g_limits;

// The 12-bit pairs of base64 text: two output characters per lookup.
const uint16_t* Base64Pairs() {
  static const std::vector<uint16_t> pairs = [] {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint16_t> t(4096);
    for (int i = 0; i < 4096; ++i) {
      char two[2] = {alphabet[i >> 6], alphabet[i & 63]};
      std::memcpy(&t[size_t(i)], two, 2);
    }
    return t;
  }();
  return pairs.data();
}

// Writes the base64 of `size` bytes (a multiple of 3) at `o`, 3 bytes at a time.
void EncodeGroupsScalar(const uint8_t* data, size_t size, char* o) {
  const uint16_t* pairs = Base64Pairs();
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    std::memcpy(o, &pairs[v >> 12], 2);
    std::memcpy(o + 2, &pairs[v & 4095], 2);
    o += 4;
  }
}

#if defined(__x86_64__)
// 24 bytes to 32 characters per step with AVX2: each 3-byte group is
// spread over a 32-bit lane, its four 6-bit indices moved into place with
// two multiplies, and the indices turned into characters by one table
// lookup of the offset to add. Answers the bytes consumed (a multiple of 24).
__attribute__((target("avx2"))) size_t EncodeGroupsAvx2(const uint8_t* data, size_t size, char* o) {
  const __m256i shuffle = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                          10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  // Each step reads 28 bytes (two 16-byte loads 12 apart) and uses 24.
  for (; i + 28 <= size; i += 24) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 12));
    __m256i in = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), shuffle);
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i indices = _mm256_or_si256(t1, t3);
    __m256i select = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    select = _mm256_or_si256(select, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, select), indices);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), chars);
    o += 32;
  }
  return i;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Writes the base64 of `size` bytes (a multiple of 3) at `o`.
void EncodeGroups(const uint8_t* data, size_t size, char* o) {
  size_t done = 0;
#if defined(__x86_64__)
  if (HasAvx2()) done = EncodeGroupsAvx2(data, size, o);
#endif
  EncodeGroupsScalar(data + done, size - done, o + done / 3 * 4);
}

// One data message at a time, written as JSON text in a buffer that is
// reused: the body's base64 goes straight in after the fixed head, bytes
// carried over between network pieces when they do not fill a group of 3.
class DataMessage {
 public:
  static constexpr std::string_view kHead = R"({"event":"data","data":{"chunk":")";
  static constexpr std::string_view kTail = R"("}})";

  // The buffer keeps the size of a full message between messages, so that
  // writing into it never clears memory first: it is cut to the message
  // only while the message is sent.
  explicit DataMessage(size_t expected_bytes) { Size(expected_bytes); }

  // Sizes the buffer for messages of `expected_bytes` body bytes; only
  // before the first Append.
  void Size(size_t expected_bytes) {
    text_.assign(kHead.size() + (expected_bytes + 2) / 3 * 4 + kTail.size(), '\0');
    std::memcpy(text_.data(), kHead.data(), kHead.size());
    len_ = kHead.size();
  }

  size_t raw_bytes() const { return raw_; }

  void Append(const uint8_t* data, size_t size) {
    raw_ += size;
    while (carried_ > 0 && carried_ < 3 && size > 0) {
      carry_[carried_++] = *data++;
      --size;
    }
    if (carried_ == 3) {
      EncodeGroups(carry_, 3, Grow(4));
      carried_ = 0;
    }
    size_t whole = size - size % 3;
    if (whole > 0) EncodeGroups(data, whole, Grow(whole / 3 * 4));
    for (size_t i = whole; i < size; ++i) carry_[carried_++] = data[i];
  }

  // The finished message text (padding and tail added); Reset starts the next.
  const std::string& Finish() {
    if (carried_ > 0) {
      static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      uint32_t v = uint32_t(carry_[0]) << 16;
      if (carried_ == 2) v |= uint32_t(carry_[1]) << 8;
      char* o = Grow(4);
      o[0] = alphabet[v >> 18];
      o[1] = alphabet[(v >> 12) & 63];
      o[2] = carried_ == 2 ? alphabet[(v >> 6) & 63] : '=';
      o[3] = '=';
      carried_ = 0;
    }
    std::memcpy(Grow(kTail.size()), kTail.data(), kTail.size());
    full_ = text_.size();
    text_.resize(len_);
    return text_;
  }

  // The base64 text of a finished message.
  std::string Chunk() const { return text_.substr(kHead.size(), len_ - kHead.size() - kTail.size()); }

  void Reset() {
    text_.resize(full_);
    len_ = kHead.size();
    raw_ = 0;
    carried_ = 0;
  }

 private:
  // Room for n more characters at the end of the message.
  char* Grow(size_t n) {
    if (len_ + n > text_.size()) text_.resize(std::max(len_ + n, text_.size() * 2));
    char* at = text_.data() + len_;
    len_ += n;
    return at;
  }

  std::string text_;
  size_t len_ = 0;
  size_t full_ = 0;
  size_t raw_ = 0;
  uint8_t carry_[3] = {0, 0, 0};
  size_t carried_ = 0;
};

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
           const TextSender& send_text, CancelSignal& signal) {
  if (signal.cancelled()) return Err(kRequestCancelled);
  if (in.loopback_only && !IsLoopbackUrl(in.url)) return Err(kLoopbackOnly);
  HeaderList headers = in.headers;
  EnsureDefaultUserAgent(headers);

  // The label follows the text alone: a proxy that does not parse is custom too.
  auto custom = CustomProxySetting(in.proxy.value_or(""));
  const char* egress = custom.ok() && !*custom ? kEgressSystem : kEgressCustomProxy;
  GatewayLimits limits = CurrentGatewayLimits();
  ClientOptions options;
  options.connect_timeout = limits.gated_connect;
  options.read_timeout = limits.gated_read;
  // Loopback targets go direct, every other one through the chosen proxy;
  // the rule is applied again to each redirect target.
  ProxySetting outward;
  if (custom.ok() && *custom) outward = **custom;
  if (IsLoopbackUrl(in.url)) {
    options.proxy.mode = ProxyMode::kDirect;
  } else if (!custom.ok()) {
    return custom.take_error();
  } else {
    options.proxy = outward;
  }
  std::optional<std::string> proxy_fault;
  if (!custom.ok()) proxy_fault = custom.error();
  options.redirect_proxy = [outward, proxy_fault, only_here = in.loopback_only](const std::string& url) -> Result<ProxySetting> {
    if (IsLoopbackUrl(url)) return ProxySetting{ProxyMode::kDirect, {}};
    if (only_here) return Err(kLoopbackOnly);
    if (proxy_fault) return Err(*proxy_fault);
    return outward;
  };
  auto method = NormalizeMethod(in.method);
  if (!method.ok()) return method.take_error();
  HttpRequest request{*method, in.url, std::move(headers), std::move(body)};
  HttpClient client(options);

  // The streaming state of the one response.
  std::string delivery_error;
  bool delivery_failed = false;
  bool meta_sent = false;
  size_t chunk = 32768;
  DataMessage message(262144);
  // Sends the message being built and starts the next.
  auto send_data = [&]() {
    Status st = Ok();
    if (send_text) {
      st = send_text(message.Finish());
    } else {
      message.Finish();
      Json m = FetchEvent("data");
      m["data"]["chunk"] = message.Chunk();
      st = send(m);
    }
    message.Reset();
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
    chunk = StreamChunkSize(type && IsVisibleAscii(*type) ? *type : "");
    if (chunk > 0) message.Size(chunk);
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
    if (chunk == 0) {
      // Each piece goes on as it arrives.
      message.Append(data, size);
      return send_data();
    }
    // Messages of exactly `chunk` bytes, filled across network pieces.
    while (size > 0) {
      size_t take = std::min(size, chunk - message.raw_bytes());
      message.Append(data, take);
      data += take;
      size -= take;
      if (message.raw_bytes() == chunk && !send_data()) return false;
    }
    return true;
  };

  SendResult result = SendWithReconnect(client, request, handler, signal, limits.retry_delay);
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
    std::string message =
        result.failure.refused.empty() ? HttpErrorMessage(result.failure, in.url) : result.failure.refused;
    if (!result.head_received) message = WithEgress(message, egress);
    send(ErrorEvent(message));
    return Err(message);
  }
  if (message.raw_bytes() > 0 && !send_data()) {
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

SendResult SendWithReconnect(HttpClient& client, const HttpRequest& request,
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

Result<std::optional<Bytes>> DecodeRequestBody(const std::optional<std::string>& body_text,
                                                 const std::optional<std::string>& body_b64,
                                                 const std::optional<Bytes>& body) {
  if (body_text) return std::optional<Bytes>(Bytes(body_text->begin(), body_text->end()));
  if (body_b64) {
    auto bytes = base::Base64DecodeStrict(base::TrimWhiteSpace(*body_b64));
    if (!bytes.ok()) return Err(kBodyDecodeFailed + bytes.error());
    return std::optional<Bytes>(Bytes(bytes->begin(), bytes->end()));
  }
  return body;
}

void EnsureDefaultUserAgent(HeaderList& headers) {
  std::erase_if(headers, [](const auto& h) {
    return base::EqualsIgnoreAsciiCase(h.first, "user-agent") && base::TrimWhiteSpace(h.second).empty();
  });
  if (!FindHeader(headers, "user-agent")) headers.emplace_back("user-agent", kDefaultUserAgent);
}

size_t StreamChunkSize(std::string_view content_type) {
  std::string t = base::LowerAscii(content_type);
  auto starts = [&](const char* p) { return t.rfind(p, 0) == 0; };
  if (starts("text/event-stream")) return 0;
  if (starts("image/") || starts("video/") || starts("audio/")) return 262144;
  if (t.find("octet-stream") != std::string::npos) return 262144;
  if (starts("application/json")) return 262144;
  return 32768;
}

Result<std::optional<ProxySetting>> CustomProxySetting(std::string_view text) {
  std::string trimmed = std::string(base::TrimWhiteSpace(text));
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

Status RunGatedFetch(const GatedFetchInput& input, const EventSender& send, RequestRegistry& registry,
                     const TextSender& send_text) {
  auto body = DecodeRequestBody(input.body_text, input.body_b64, input.body);
  if (!body.ok()) return body.take_error();
  auto guard = registry.RegisterRequest(input.request_id);
  if (!guard.ok()) return guard.take_error();
  return Run(input, std::move(*body), send, send_text, guard->signal());
  // The guard ends here, just before the answer: the id is free again.
}

}  // namespace orva::net
