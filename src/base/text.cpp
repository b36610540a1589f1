/*
 * Compares, lower-cases and trims text byte by byte, independent of locale.
 */
#include "base/text.h"

namespace orva::base {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // With equal sizes, a prefix match covers both texts whole.
  return a.size() == b.size() && StartsWithIgnoreAsciiCase(a, b);
}

bool StartsWithIgnoreAsciiCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

std::string_view TrimAscii(std::string_view s, std::string_view blanks) {
  size_t begin = s.find_first_not_of(blanks);
  // Empty or all-blank input ends here; substr would throw on npos.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

}  // namespace orva::base
