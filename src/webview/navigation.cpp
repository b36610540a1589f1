#include "webview/navigation.h"

namespace orva::webview {
namespace {

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsPageUri(std::string_view uri) {
  // Exactly the host "localhost": "app://localhost.evil/" is another origin.
  if (!StartsWithIgnoringCase(uri, "app://localhost")) return false;
  std::string_view rest = uri.substr(15);
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation DecideNavigation(std::string_view uri, bool new_window) {
  if (StartsWithIgnoringCase(uri, "http://") || StartsWithIgnoringCase(uri, "https://")) {
    return Navigation::kOpenExternally;
  }
  if (new_window) return Navigation::kRefuse;
  if (IsPageUri(uri) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::kAllow;
  return Navigation::kRefuse;
}

}  // namespace orva::webview
