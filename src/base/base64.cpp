/*
 * Encodes through libsodium but decodes by hand, so that each failure can name the offending byte
 * and its offset. The decoder strips the padding count first, gathers four symbols into 24 bits
 * for three bytes, then settles a shorter last group by that count.
 */
#include "base/base64.h"

#include <sodium.h>

#include <cstdint>

namespace orva::base {
namespace {

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // The length libsodium gives includes a terminating NUL, hence the pop_back below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Result<std::string> Base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Err("Invalid input length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  size_t pad = 0;
  // At most two "=" count as padding; a third stays in the data and fails as symbol 61.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  const size_t data_len = text.size() - pad;
  for (size_t i = 0; i < data_len; ++i) {
    int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) {
      return Err("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                 std::to_string(i) + ".");
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (i % 4 == 3) {
      // "TWFu" has the values 19, 22, 5, 46, which make 0x4D616E, the bytes "Man".
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
    }
  }
  if (pad == 2) {
    // Two symbols hold 12 bits, 4 of them unused: "TQ==" gives 0x4D0, then 0x4D.
    if (acc & 0x0F) return Err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_len - 1])) +
                               ", offset " + std::to_string(data_len - 1) + ".");
    out += static_cast<char>(acc >> 4);
  } else if (pad == 1) {
    // Three symbols hold 18 bits, 2 of them unused.
    if (acc & 0x03) return Err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_len - 1])) +
                               ", offset " + std::to_string(data_len - 1) + ".");
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return out;
}

}  // namespace orva::base
