// A search result page reduced to plain text for the agent: tags dropped,
// script and style blocks removed, six entities decoded, white space
// collapsed, cut to a number of characters. No HTML parser: the reduction is
// deliberately simple and predictable. Pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva::net {

// `html` (UTF-8) → text with no leading blank and no two blanks in a row,
// at most `max_chars` Unicode scalar values.
std::string HtmlToText(std::string_view html, size_t max_chars);

}  // namespace orva::net
