#include "webview/navigation.h"
#include "base/text.h"

namespace orva::webview {
bool IsPageUri(std::string_view uri) {
  // Exactly the host "localhost": "app://localhost.evil/" is another origin.
  if (!base::StartsWithIgnoreAsciiCase(uri, "app://localhost")) return false;
  std::string_view rest = uri.substr(15);
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation DecideNavigation(std::string_view uri, bool new_window) {
  if (base::StartsWithIgnoreAsciiCase(uri, "http://") || base::StartsWithIgnoreAsciiCase(uri, "https://")) {
    return Navigation::kOpenExternally;
  }
  if (new_window) return Navigation::kRefuse;
  if (IsPageUri(uri) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::kAllow;
  return Navigation::kRefuse;
}

}  // namespace orva::webview
