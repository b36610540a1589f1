// Which clipboard reads of the web view's own clipboard interface are let
// through. The web view asks the host for every read a script makes (a
// frame of any origin may ask, and the request does not say which one), so
// a read passes only right after the page itself opened the gate through
// the bridge, whose caller is checked to be the page: the page opens it and
// reads within the same click, and the gate closes on the first request.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace orva::webview {

class ClipboardReadGate {
 public:
  using Clock = std::chrono::steady_clock;
  // How long an opened gate waits for its read.
  static constexpr std::chrono::milliseconds kOpenFor{1000};

  void Open(Clock::time_point now) { opened_ = now; }

  // Decides one read request while `top_uri` is the view's document: true
  // when the gate was opened within kOpenFor and the document is the page's.
  // The gate is closed afterwards either way.
  bool Pass(Clock::time_point now, std::string_view top_uri);

 private:
  std::optional<Clock::time_point> opened_;
};

}  // namespace orva::webview
