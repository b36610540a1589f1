// The site-id rule shared by the site store, the presets, the online
// catalogue and the credential store. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::sites {

// 2 to 64 bytes, a lower-case ASCII letter first, then only a-z, 0-9 and
// "-", and not a device name of the Windows file system ("con", "nul",
// "aux", "prn", "com1"-"com9", "lpt1"-"lpt9"); the failure names the first
// rule broken.
Status ValidateSiteId(std::string_view id);

// `id` with A-Z lowered (other bytes unchanged), then the rule above.
Result<std::string> NormalizeSiteId(std::string_view id);

}  // namespace orva::sites
