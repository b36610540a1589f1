// Data URIs: percent-decoding, base64 payloads and the media type
// of audio and video files by their first bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::files {

// "%XY" with two hex digits becomes that byte; everything else, "+" and an
// unfinished escape included, is kept as it is.
std::string PercentDecode(std::string_view text);

// The payload of a data URI: base64 when the header (before the first
// comma) contains ";base64", percent-encoded otherwise. Failures:
// "非法 data URI（缺少逗号分隔符）", "base64 解码失败: " + the fault.
Result<std::string> DecodeDataUri(std::string_view uri);

// The MIME type of an audio or video file by its first bytes, then by its
// lower-cased extension.
std::string MediaMimeSniff(std::string_view bytes, std::string_view extension);

}  // namespace orva::files
