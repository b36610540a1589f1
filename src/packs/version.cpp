/*
 * Splits both texts into lists of numbers and compares them from the left, so the first differing
 * piece decides.
 */
#include "packs/version.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace orva::packs {
namespace {

uint64_t PieceValue(std::string_view piece) {
  if (piece.empty()) return 0;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return 0;  // does not fit: the piece counts 0
    value = value * 10 + digit;
  }
  return value;
}

std::vector<uint64_t> Pieces(std::string_view text) {
  std::vector<uint64_t> out;
  size_t start = 0;
  // The loop runs one step past the text to push the last piece; an empty text therefore gives a
  // single 0.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      out.push_back(PieceValue(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

bool VersionAtLeast(std::string_view a, std::string_view b) {
  const auto pa = Pieces(a);
  const auto pb = Pieces(b);
  const size_t n = pa.size() > pb.size() ? pa.size() : pb.size();
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = i < pa.size() ? pa[i] : 0;
    const uint64_t y = i < pb.size() ? pb[i] : 0;
    // Pieces compare as numbers, so "1.10" is newer than "1.9", while "1" and "1.0" never differ
    // here and count as equal.
    if (x != y) return x > y;
  }
  return true;
}

bool VersionNewer(std::string_view a, std::string_view b) {
  return VersionAtLeast(a, b) && !VersionAtLeast(b, a);
}

}  // namespace orva::packs
