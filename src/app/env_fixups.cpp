#include "app/env_fixups.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orva::app {
namespace {

// Decodes one code point at `i` of valid UTF-8, advancing `i`.
char32_t DecodeAt(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
}

// The Unicode White_Space property.
bool IsWhiteSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view TrimWhiteSpace(std::string_view s) {
  // Leading: decode forward until a non-space.
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!IsWhiteSpace(DecodeAt(s, next))) break;
    start = next;
  }
  s.remove_prefix(start);
  // Trailing: step back to each code point's first byte.
  size_t end = s.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    size_t probe = begin;
    if (!IsWhiteSpace(DecodeAt(s, probe))) break;
    end = begin;
  }
  return s.substr(0, end);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> ReadVar(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string SetVar(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) == 0) return {};
  return std::string("failed to set environment variable ") + name + " to \"" + value +
         "\": " + std::strerror(errno);
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;  // truncated sequence
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string FixBrowserArgs(const std::optional<std::string>& value) {
  if (!value || value->empty() || !IsValidUtf8(*value)) return kHevcSwitch;
  if (value->find(kHevcFeature) != std::string::npos) return *value;
  return *value + " " + kHevcSwitch;
}

std::string FixNoProxy(const std::optional<std::string>& value) {
  std::string_view text;
  if (value && IsValidUtf8(*value)) text = *value;
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  while (true) {
    size_t comma = text.find(',', pos);
    std::string_view piece =
        TrimWhiteSpace(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  std::string out;
  for (auto p : pieces) {
    if (!out.empty()) out += ',';
    out += p;
  }
  for (std::string_view entry : {"localhost", "127.0.0.1", "::1"}) {
    bool present = false;
    for (auto p : pieces) present = present || EqualsIgnoringAsciiCase(p, entry);
    if (present) continue;
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

std::string ApplyEnvironmentFixups() {
  if (auto err = SetVar(kBrowserArgsVar, FixBrowserArgs(ReadVar(kBrowserArgsVar))); !err.empty()) {
    return err;
  }
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (auto err = SetVar(name, FixNoProxy(ReadVar(name))); !err.empty()) return err;
  }
  return {};
}

}  // namespace orva::app
