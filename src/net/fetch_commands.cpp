// Gated fetch, its cancellation and loopback fetch.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply gated_fetch(const Args&, const AppHandle&) { return ipc::NotImplemented("gated_fetch"); }
Reply cancel_gated_fetch(const Args&, const AppHandle&) { return ipc::NotImplemented("cancel_gated_fetch"); }
Reply loopback_fetch(const Args&, const AppHandle&) { return ipc::NotImplemented("loopback_fetch"); }

}  // namespace orva::commands
