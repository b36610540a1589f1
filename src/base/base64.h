// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) both
// ways. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::base {

std::string Base64Encode(std::string_view bytes);

// Strict decoding: padding required, no white space, unused bits of the
// last character zero. Failure: "Invalid input length N (not a multiple of
// 4)", "Invalid symbol B, offset I." or "Invalid last symbol B, offset I.".
Result<std::string> Base64DecodeStrict(std::string_view text);

}  // namespace orva::base
