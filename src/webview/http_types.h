// Requests and answers of the custom URI schemes, free of GTK and WebKit so
// that the handlers can be tested without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orva::webview {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;  // "GET", "POST", "OPTIONS"
  std::string path;    // URI path, still percent-encoded: "/fs_read_text"
  std::string query;   // URI query without "?", still percent-encoded: "k=..."
  HeaderList headers;
  std::vector<uint8_t> body;

  // The first header of that name (ASCII case ignored), or empty.
  std::string Header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  HeaderList headers;
  std::vector<uint8_t> body;
};

// Takes exactly one answer; may be called from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// "%7C" -> "|"; malformed escapes stay as they are.
std::string PercentDecode(std::string_view text);

}  // namespace orva::webview
