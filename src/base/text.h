// ASCII text helpers: case-insensitive comparison, prefixes, lower-casing
// and trimming of a given set of bytes. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orva::base {

// 'A'..'Z' lower-cased; every other byte as it is.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// `s` with 'A'..'Z' lower-cased.
std::string LowerAscii(std::string_view s);

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

constexpr bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

constexpr bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True when `s` starts with `prefix` ignoring ASCII case.
bool StartsWithIgnoreAsciiCase(std::string_view s, std::string_view prefix);

// Blank sets for TrimAscii.
inline constexpr std::string_view kSpaceTab = " \t";
inline constexpr std::string_view kHttpWhiteSpace = " \t\r\n";
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// `s` without the bytes of `blanks` at either end (a view into `s`).
std::string_view TrimAscii(std::string_view s, std::string_view blanks);

}  // namespace orva::base
