#include "base/utf8.h"

#include <cstring>

namespace orva::base {
namespace {

using u8 = unsigned char;

// The lead byte's announced length and the bounds of the second byte; 0
// for a byte that cannot start a sequence.
size_t LeadLength(u8 b0, u8* lo, u8* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (b0 == 0xE0) *lo = 0xA0;
    if (b0 == 0xED) *hi = 0x9F;  // no surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) *lo = 0x90;
    if (b0 == 0xF4) *hi = 0x8F;  // nothing above U+10FFFF
    return 4;
  }
  return 0;
}

// Continuation bytes (10xxxxxx) among eight bytes.
inline int Continuations(uint64_t w) { return __builtin_popcountll(w & ~(w << 1) & 0x8080808080808080ull); }

// Index of the first byte of `s` from `i` that is not ASCII, eight bytes at
// a time.
size_t SkipAscii(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && static_cast<u8>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t Utf8SequenceAt(std::string_view s, size_t i) {
  u8 lo, hi;
  const size_t len = LeadLength(static_cast<u8>(s[i]), &lo, &hi);
  if (len <= 1) return len;
  if (i + len > s.size()) return 0;
  u8 b1 = static_cast<u8>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((static_cast<u8>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

size_t Utf8MaximalSubpartAt(std::string_view s, size_t i) {
  u8 lo, hi;
  const size_t want = LeadLength(static_cast<u8>(s[i]), &lo, &hi);
  if (want <= 1) return 1;
  size_t k = 1;
  while (k < want && i + k < s.size()) {
    u8 b = static_cast<u8>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    ++k;
  }
  return k;
}

char32_t DecodeUtf8At(std::string_view s, size_t& i) {
  const size_t len = Utf8SequenceAt(s, i);
  if (len == 0) {
    i += Utf8MaximalSubpartAt(s, i);
    return 0xFFFD;
  }
  u8 b0 = static_cast<u8>(s[i]);
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = SkipAscii(bytes, 0); i < bytes.size(); i = SkipAscii(bytes, i)) {
    size_t len = Utf8SequenceAt(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string Utf8Error(std::string_view text) {
  const size_t n = text.size();
  for (size_t i = SkipAscii(text, 0); i < n; i = SkipAscii(text, i)) {
    const size_t len = Utf8SequenceAt(text, i);
    if (len == 0) {
      // A sequence cut off by the end of the text is incomplete, not invalid.
      u8 lo, hi;
      const size_t need = LeadLength(static_cast<u8>(text[i]), &lo, &hi);
      bool cut = need > 1 && i + need > n;
      for (size_t k = 1; cut && i + k < n; ++k) cut = (static_cast<u8>(text[i + k]) & 0xC0) == 0x80;
      if (cut) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence from index " + std::to_string(i);
    }
    i += len;
  }
  return {};
}

std::string SanitizeUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    size_t len = Utf8SequenceAt(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += Utf8MaximalSubpartAt(bytes, i);
    }
  }
  return out;
}

size_t Utf8Count(std::string_view text) {
  const auto* s = reinterpret_cast<const u8*>(text.data());
  const size_t n = text.size();
  size_t i = 0, cont = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    cont += static_cast<size_t>(Continuations(w));
  }
  for (; i < n; ++i) cont += (s[i] & 0xC0) == 0x80;
  return n - cont;
}

size_t Utf8Advance(std::string_view text, size_t from_byte, size_t chars, size_t* advanced) {
  const auto* s = reinterpret_cast<const u8*>(text.data());
  const size_t n = text.size();
  size_t i = from_byte;
  size_t done = 0;
  // Whole words while the word cannot hold the end of the window: a word
  // starting on a character boundary holds 8 - continuations starts.
  while (i + 16 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    const size_t starts = 8 - static_cast<size_t>(Continuations(w));
    if (done + starts >= chars) break;
    done += starts;
    i += 8;
  }
  // Finish byte by byte: skip to the next boundary first, then count starts.
  while (i < n && (s[i] & 0xC0) == 0x80) ++i;
  while (done < chars && i < n) {
    ++i;
    while (i < n && (s[i] & 0xC0) == 0x80) ++i;
    ++done;
  }
  if (advanced) *advanced = done;
  return i;
}

bool IsWhiteSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  // Walk code points; remember where the first and last non-space ones lie.
  size_t begin = std::string_view::npos, end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!IsWhiteSpace(DecodeUtf8At(text, i))) {
      if (begin == std::string_view::npos) begin = at;
      end = i;
    }
  }
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, end - begin);
}

}  // namespace orva::base
