#include "net/html_to_text.h"
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orva::net {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Tags out, script and style blocks out (each block up to its closing tag,
// or to the end when it is never closed). Searches run on an ASCII
// lower-cased copy, which keeps every byte position.
std::string StripMarkup(std::string_view html) {
  std::string lower = base::LowerAscii(html);
  std::string out;
  out.reserve(html.size() / 2);
  size_t pos = 0;
  while (pos < html.size()) {
    size_t lt = lower.find('<', pos);
    if (lt == std::string::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, lt - pos));
    std::string_view closing;
    if (lower.compare(lt, 7, "<script") == 0) closing = "</script>";
    else if (lower.compare(lt, 6, "<style") == 0) closing = "</style>";
    if (!closing.empty()) {
      size_t end = lower.find(closing, lt);
      if (end == std::string::npos) break;
      pos = end + closing.size();
      continue;
    }
    size_t gt = lower.find('>', lt);
    if (gt == std::string::npos) break;
    out += ' ';
    pos = gt + 1;
  }
  return out;
}

}  // namespace

std::string HtmlToText(std::string_view html, size_t max_chars) {
  std::string text = StripMarkup(html);
  // In this order: "&amp;lt;" therefore becomes "<".
  ReplaceAll(text, "&nbsp;", " ");
  ReplaceAll(text, "&amp;", "&");
  ReplaceAll(text, "&lt;", "<");
  ReplaceAll(text, "&gt;", ">");
  ReplaceAll(text, "&quot;", "\"");
  ReplaceAll(text, "&#39;", "'");

  // Runs of white space become one blank; trimmed at both ends; then cut.
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  int32_t i = 0;
  const int32_t n = int32_t(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < n) {
    int32_t start = i;
    UChar32 cp;
    U8_NEXT(s, i, n, cp);
    if (cp >= 0 && u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out += ' ';
      pending_blank = false;
    }
    out.append(text, size_t(start), size_t(i - start));
  }
  size_t chars = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    if ((static_cast<unsigned char>(out[k]) & 0xC0) == 0x80) continue;
    if (chars++ == max_chars) {
      out.resize(k);
      break;
    }
  }
  return out;
}

}  // namespace orva::net
