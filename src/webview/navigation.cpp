#include "webview/navigation.h"
#include "base/text.h"

namespace orva::webview {
namespace {

// True when `uri` starts with `origin` (any case) and nothing but a path,
// query or fragment follows: "app://localhost.evil/" is another origin.
bool HasOrigin(std::string_view uri, std::string_view origin) {
  if (!base::StartsWithIgnoreAsciiCase(uri, origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool IsPageUri(std::string_view uri) { return HasOrigin(uri, "app://localhost"); }

bool IsAssetUri(std::string_view uri) { return HasOrigin(uri, "asset://localhost"); }

Navigation DecideNavigation(std::string_view uri, bool new_window) {
  if (base::StartsWithIgnoreAsciiCase(uri, "http://") || base::StartsWithIgnoreAsciiCase(uri, "https://")) {
    return Navigation::kOpenExternally;
  }
  if (new_window) return Navigation::kRefuse;
  // A local file is let through here and kept out of the top document when
  // its answer arrives (DocumentAllowed): the request does not say which
  // frame it is for.
  if (IsPageUri(uri) || IsAssetUri(uri) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::kAllow;
  return Navigation::kRefuse;
}

bool DocumentAllowed(std::string_view uri, bool main_frame) {
  if (main_frame) return !IsAssetUri(uri);
  return !IsPageUri(uri) && !base::StartsWithIgnoreAsciiCase(uri, "ipc:");
}

}  // namespace orva::webview
