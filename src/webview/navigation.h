// Where the page may go: its own origin only. Web links open in the system
// browser; local files (the asset protocol) may be shown in frames only;
// everything else is refused.
#pragma once

#include <string_view>

namespace orva::webview {

enum class Navigation {
  kAllow,           // the page's own documents, local files in frames (and blank frames)
  kOpenExternally,  // an http(s) address: handed to the system browser
  kRefuse,          // anything else
};

// `new_window`: the page asked for a new window (target=_blank, open()).
Navigation DecideNavigation(std::string_view uri, bool new_window);

// True for addresses of the page's own origin (app://localhost).
bool IsPageUri(std::string_view uri);

// True for addresses of the local asset protocol (asset://localhost).
bool IsAssetUri(std::string_view uri);

// Whether a document that arrived from `uri` may be shown. The page's own
// documents and the bridge belong in the top document only (a frame holding
// them would share the page's right to call the bridge); a local file
// belongs in a frame only (as the top document it would replace the page).
bool DocumentAllowed(std::string_view uri, bool main_frame);

}  // namespace orva::webview
