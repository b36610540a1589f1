// The gateway's fixed failure texts and how an HTTP failure becomes one.
// Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orva::net {

// The stage at which the HTTP client failed.
enum class FailureStage {
  kBuild,     // the request could not be made (URL, scheme, header, client set-up)
  kConnect,   // the connection could not be set up (name, refused, TLS, proxy)
  kRequest,   // sending the request or receiving the response head
  kRedirect,  // a redirect could not be followed
  kStatus,    // a status turned into an error (the gateway never does this)
  kBody,      // reading the response body
  kDecode,    // decoding the response body
  kUpgrade,   // a protocol upgrade
};

// One failure of the HTTP client.
struct HttpFailure {
  FailureStage stage = FailureStage::kRequest;
  bool timed_out = false;  // a connect, read or overall time-out expired
  // False when the failure does not concern the URL (a bad header).
  bool concerns_url = true;
  // The underlying library's own words, for logs only (never shown).
  std::string detail;
  // The text of a redirect the caller's check refused (shown as is).
  std::string refused;
};

inline constexpr const char kProxyInvalid[] = "HTTP proxy configuration invalid";
inline constexpr const char kInvalidMethod[] = "invalid HTTP method";
inline constexpr const char kEgressSystem[] = "系统网络环境";
inline constexpr const char kEgressCustomProxy[] = "自定义代理";

// The kind text ("HTTP connection failed", …), then " for " and the origin
// of `url_text` when it has one. Time-outs win over every other stage.
std::string HttpErrorMessage(const HttpFailure& failure, std::string_view url_text);

// text + " (egress: " + label + ")".
std::string WithEgress(const std::string& text, std::string_view egress_label);

// The client's own failure text ("error sending request", …), followed by
// " for url (<url>)" when the failure concerns the URL. The URL is shown
// without its password.
std::string ClientFailureText(const HttpFailure& failure, std::string_view url_text);

}  // namespace orva::net
