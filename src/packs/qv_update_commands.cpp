// QV hot-update check and install.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply qv_check_update(const Args&, const AppHandle&) { return ipc::NotImplemented("qv_check_update"); }
Reply qv_install_update(const Args&, const AppHandle&) { return ipc::NotImplemented("qv_install_update"); }

}  // namespace orva::commands
