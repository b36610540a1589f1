/*
 * Spends the stored opening on one read, granted or refused; opened at 0 ms, it still passes at
 * 1000 ms.
 */
#include "webview/clipboard_gate.h"

#include "webview/navigation.h"

namespace orva::webview {

bool ClipboardReadGate::Pass(Clock::time_point now, std::string_view top_uri) {
  std::optional<Clock::time_point> opened = opened_;
  opened_.reset();
  return opened && now >= *opened && now - *opened <= kOpenFor && IsPageUri(top_uri);
}

}  // namespace orva::webview
