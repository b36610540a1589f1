// QV and velmor pack read commands.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply qv_manifest(const Args&, const AppHandle&) { return ipc::NotImplemented("qv_manifest"); }
Reply qv_list_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("qv_list_dir"); }
Reply qv_read_file(const Args&, const AppHandle&) { return ipc::NotImplemented("qv_read_file"); }
Reply qv_exists(const Args&, const AppHandle&) { return ipc::NotImplemented("qv_exists"); }
Reply qv_reload(const Args&, const AppHandle&) { return ipc::NotImplemented("qv_reload"); }
Reply velmor_manifest(const Args&, const AppHandle&) { return ipc::NotImplemented("velmor_manifest"); }
Reply velmor_list_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("velmor_list_dir"); }
Reply velmor_read_file(const Args&, const AppHandle&) { return ipc::NotImplemented("velmor_read_file"); }
Reply velmor_exists(const Args&, const AppHandle&) { return ipc::NotImplemented("velmor_exists"); }

}  // namespace orva::commands
