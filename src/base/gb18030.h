// The host's one GB18030 decoder, used for files, child output and web
// bodies alike.
#pragma once

#include <string>
#include <string_view>

namespace orva::base {

// `bytes` read as GB18030, as UTF-8 text. As the web's decoder does, a lone
// 0x80 is the euro sign; every other malformed sequence becomes U+FFFD.
// Never fails.
std::string DecodeGb18030(std::string_view bytes);

}  // namespace orva::base
