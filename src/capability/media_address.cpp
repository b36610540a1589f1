/*
 * Builds and checks loopback addresses whose first path segment is a random token. The token from
 * NewMediaToken goes into each address MediaAddress writes, and MediaRequestAssetPath compares it
 * with a request's first segment before handing on the rest, still percent-encoded.
 */
#include "capability/media_address.h"

#include <sodium.h>

namespace orva::capability {

std::string NewMediaToken() {
  // An empty token on failure matches no request, since MediaRequestAssetPath refuses it.
  if (sodium_init() < 0) return {};
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string MediaAddress(uint16_t port, std::string_view token, std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "https://127.0.0.1:" + std::to_string(port) + "/" + std::string(token) + "/";
  // As the page's encodeURIComponent: the whole path is one segment.
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High four bits first: '/' is 0x2F and becomes %2F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string_view> MediaRequestAssetPath(std::string_view request_path, std::string_view token) {
  if (token.empty() || request_path.empty() || request_path.front() != '/') return std::nullopt;
  request_path.remove_prefix(1);
  size_t slash = request_path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view given = request_path.substr(0, slash);
  // Lengths are compared first because sodium_memcmp reads token.size() bytes from both sides.
  if (given.size() != token.size() || sodium_memcmp(given.data(), token.data(), token.size()) != 0) {
    return std::nullopt;
  }
  // The slash stays: "/tok/%2Fa" gives "/%2Fa".
  return request_path.substr(slash);
}

}  // namespace orva::capability
