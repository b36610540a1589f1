// The addresses and texts of the maker's services that the page shows or
// opens (tutorial page, filing number and the filing site). Each is a build
// setting; under automation only, ORVA_TEST_<SETTING> overrides it so that
// tests can point the page at a loopback fake. Pure; safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"

namespace orva::capability {

// Reads one environment variable; null when it is not set.
using EnvReader = std::function<const char*(const char* name)>;

// {tutorialUrl, filingNumber, filingUrl, announcementBase, the cloud-GPU
// service's bases}: one key per row of the table in
// the source, in table order. Overrides are read only when `automation`.
Json ServiceAddresses(bool automation, const EnvReader& env);

}  // namespace orva::capability
