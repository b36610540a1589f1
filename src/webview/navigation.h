// Where the page may go: its own origin only. Web links open in the system
// browser; everything else is refused.
#pragma once

#include <string_view>

namespace orva::webview {

enum class Navigation {
  kAllow,           // the page's own documents (and blank frames)
  kOpenExternally,  // an http(s) address: handed to the system browser
  kRefuse,          // anything else
};

// `new_window`: the page asked for a new window (target=_blank, open()).
Navigation DecideNavigation(std::string_view uri, bool new_window);

// True for addresses of the page's own origin (app://localhost).
bool IsPageUri(std::string_view uri);

}  // namespace orva::webview
