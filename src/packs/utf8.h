// UTF-8 validation and code-point counting for pack texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva::packs {

// Empty when `text` is valid UTF-8; otherwise the decoder's description,
// naming the byte index where valid UTF-8 ends.
std::string utf8_error(std::string_view text);

// Number of code points of valid UTF-8 text.
size_t utf8_count(std::string_view text);

// Byte offset of code point `index` in valid UTF-8 text (text.size() when
// the text is shorter).
size_t utf8_advance(std::string_view text, size_t from_byte, size_t chars, size_t* advanced);

}  // namespace orva::packs
