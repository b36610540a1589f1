#include "packs/utf8.h"

#include <cstdint>
#include <cstring>

namespace orva::packs {
namespace {

// Length of the valid sequence at `i`, or 0 when invalid; `*need` gets the
// length the lead byte announced (for the error text).
size_t SequenceAt(const unsigned char* s, size_t n, size_t i, size_t* need) {
  const unsigned char c = s[i];
  size_t len;
  uint32_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *need = 1;
    return 0;
  }
  *need = len;
  if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string utf8_error(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    size_t need = 0;
    const size_t len = SequenceAt(s, n, i, &need);
    if (len == 0) {
      // A sequence cut off by the end of the text is incomplete, not invalid.
      bool cut = need > 1 && i + need > n;
      for (size_t k = 1; cut && i + k < n; ++k) cut = (s[i + k] & 0xC0) == 0x80;
      if (cut) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence from index " + std::to_string(i);
    }
    i += len;
  }
  return {};
}

namespace {

// Continuation bytes (10xxxxxx) among eight bytes.
inline int Continuations(uint64_t w) {
  return __builtin_popcountll(w & ~(w << 1) & 0x8080808080808080ull);
}

}  // namespace

size_t utf8_count(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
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

size_t utf8_advance(std::string_view text, size_t from_byte, size_t chars, size_t* advanced) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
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

}  // namespace orva::packs
