/*
 * Splits relative paths at either slash without copying, and detects drive prefixes.
 */
#include "base/path_segments.h"

namespace orva::base {

std::vector<std::string_view> SplitPathSegments(std::string_view rel) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      // The rest after the last separator counts even when empty: "a/" gives "a" and "".
      out.push_back(rel.substr(start));
      return out;
    }
    out.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
}

bool StartsWithDriveLetter(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

}  // namespace orva::base
