// Version texts compared piece by piece. Pure functions; any text is a version.
//
// A text is split at every ".", "-" and "+"; each piece is an unsigned 64-bit
// decimal number, or 0 when it is empty, holds anything but ASCII digits or
// does not fit. Missing pieces count 0. This is deliberately not semantic
// versioning: "1.0.0-rc.1" is newer than "1.0.0", "V1.2" reads as 0.2.
#pragma once

#include <string_view>

namespace orva::packs {

// True when `a` is the same version as `b` or newer.
bool VersionAtLeast(std::string_view a, std::string_view b);

// True when `a` is strictly newer than `b`.
bool VersionNewer(std::string_view a, std::string_view b);

}  // namespace orva::packs
