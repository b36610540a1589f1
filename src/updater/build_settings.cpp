#include "updater/updater.h"

// Build settings (cmake/program.cmake): the update service's address and the
// minisign public key. A build without them has no updater key.
#ifndef ORVA_UPDATER_ENDPOINT
#define ORVA_UPDATER_ENDPOINT ""
#endif
#ifndef ORVA_UPDATER_PUBKEY
#define ORVA_UPDATER_PUBKEY ""
#endif

namespace orva::updater {

std::string BuiltInEndpoint() { return ORVA_UPDATER_ENDPOINT; }

std::string BuiltInPubkey() { return ORVA_UPDATER_PUBKEY; }

}  // namespace orva::updater
