// Turning a child's output bytes into text.
#pragma once

#include <string>
#include <string_view>

namespace orva::cli {

// Valid UTF-8 stays as it is (a leading byte-order mark included); otherwise
// a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark picks the decoding and is
// dropped, and anything else is read as GB18030 (base/gb18030.h: a lone
// 0x80 is the euro sign). Malformed sequences become U+FFFD; never fails.
// Unlike the works folder's file decoding, there is no "mostly UTF-8" step and no mark is honoured before the UTF-8 test.
std::string DecodeCliOutput(std::string_view bytes);

}  // namespace orva::cli
