// Host commands: open_url, config_dir, state_dir, style_refs_root.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply open_url(const Args&, const AppHandle&) { return ipc::NotImplemented("open_url"); }
Reply config_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("config_dir"); }
Reply state_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("state_dir"); }
Reply style_refs_root(const Args&, const AppHandle&) { return ipc::NotImplemented("style_refs_root"); }

}  // namespace orva::commands
