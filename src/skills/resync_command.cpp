// Resync of the built-in skills.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply resync_bundled_skills(const Args&, const AppHandle&) { return ipc::NotImplemented("resync_bundled_skills"); }

}  // namespace orva::commands
