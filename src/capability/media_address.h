// Addresses of the loopback media server: the web view's media player takes
// no custom scheme, so local audio and video play from
// https://127.0.0.1:<port>/<token>/<percent-encoded absolute path>.
// The token is new at each run and unguessable: any local process can reach
// the port, and a request without it reads nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orva::capability {

// 32 random bytes (libsodium) as 64 lowercase hex digits.
std::string NewMediaToken();

// The address of an absolute path on the server at `port`.
std::string MediaAddress(uint16_t port, std::string_view token, std::string_view path);

// The part of a request's path after "/<token>" ("/%2Fhome%2Fa.mp4"), for
// the asset protocol to read; none when the first segment is not the token
// (compared in constant time).
std::optional<std::string_view> MediaRequestAssetPath(std::string_view request_path, std::string_view token);

}  // namespace orva::capability
