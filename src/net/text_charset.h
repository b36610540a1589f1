// Response bodies as text: the charset parameter of a Content-Type header,
// looked up in the web's encoding-label table, byte-order marks first, and
// malformed input as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva::net {

// The encoding's canonical name for a label ("gb2312" → "GBK",
// " Latin1 " → "windows-1252"); nothing for an unknown label.
std::optional<std::string> EncodingForLabel(std::string_view label);

// The charset parameter of a MIME type text, or nothing when the text does
// not parse as a MIME type or has no charset.
std::optional<std::string> MimeCharsetParameter(std::string_view mime_type);

// The encoding a body declares: the charset of `content_type` when the
// header is visible ASCII, parses and names a known label; else UTF-8.
std::string EncodingOfContentType(const std::optional<std::string>& content_type);

// `bytes` decoded to UTF-8: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE)
// wins over `encoding` and is removed; malformed sequences become U+FFFD.
std::string DecodeWithEncoding(std::string_view bytes, const std::string& encoding);

// Both steps: the body of a response with this Content-Type as text.
std::string DecodeBodyText(std::string_view bytes, const std::optional<std::string>& content_type);

}  // namespace orva::net
