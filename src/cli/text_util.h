// Small text helpers of the CLI commands.
#pragma once

#include <string>
#include <string_view>

namespace orva::cli {

// `s` without leading and trailing white space (ASCII blanks, and U+00A0
// and U+3000 that arrive with pasted paths).
std::string Trim(std::string_view s);

}  // namespace orva::cli
