// Relative paths as the page writes them: "/" and "\" both separate
// names, and a drive-letter form ("C:…") is recognised so that it can be
// refused. Pure functions.
#pragma once

#include <string_view>
#include <vector>

namespace orva::base {

// Every name between separators, empty ones included ("a//b" gives "a",
// "", "b"; "" gives one empty name). Views into `rel`.
std::vector<std::string_view> SplitPathSegments(std::string_view rel);

// True when `s` starts with an ASCII letter and ":".
bool StartsWithDriveLetter(std::string_view s);

}  // namespace orva::base
