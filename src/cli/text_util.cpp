/*
 * Trims text by peeling one blank at a time: a helper measures the blank at one end in bytes, Trim
 * cuts that many and asks again until the answer is 0.
 */
#include "cli/text_util.h"

namespace orva::cli {
namespace {

// Length of a blank at the start of `s` (0 when none).
size_t LeadingBlank(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view b : {"\xC2\xA0", "\xE3\x80\x80"}) {
    if (s.substr(0, b.size()) == b) return b.size();
  }
  return 0;
}

size_t TrailingBlank(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view b : {"\xC2\xA0", "\xE3\x80\x80"}) {
    // The size check comes first: for text shorter than the blank the subtraction would wrap round
    // and substr would throw.
    if (s.size() >= b.size() && s.substr(s.size() - b.size()) == b) return b.size();
  }
  return 0;
}

}  // namespace

std::string Trim(std::string_view s) {
  while (size_t n = LeadingBlank(s)) s.remove_prefix(n);
  while (size_t n = TrailingBlank(s)) s.remove_suffix(n);
  return std::string(s);
}

}  // namespace orva::cli
