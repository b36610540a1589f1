/*
 * Looks up request headers and decodes percent escapes with plain string work and no state.
 */
#include "webview/http_types.h"
#include "base/text.h"

namespace orva::webview {
namespace {

// PercentDecode relies on -1 to recognise a malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = base::LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string SchemeRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::EqualsIgnoreAsciiCase(key, name)) return value;
  }
  return {};
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%4" is copied unchanged. For "%7C", 7 *
    // 16 + 12 gives 124, which is "|".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace orva::webview
