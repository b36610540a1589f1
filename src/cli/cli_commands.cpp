// Dreamina and LibTV runs, terminal runs and probing.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply run_dreamina(const Args&, const AppHandle&) { return ipc::NotImplemented("run_dreamina"); }
Reply dreamina_cancel(const Args&, const AppHandle&) { return ipc::NotImplemented("dreamina_cancel"); }
Reply dreamina_resolve(const Args&, const AppHandle&) { return ipc::NotImplemented("dreamina_resolve"); }
Reply dreamina_local_version(const Args&, const AppHandle&) { return ipc::NotImplemented("dreamina_local_version"); }
Reply dreamina_uninstall(const Args&, const AppHandle&) { return ipc::NotImplemented("dreamina_uninstall"); }
Reply dreamina_stage_ref(const Args&, const AppHandle&) { return ipc::NotImplemented("dreamina_stage_ref"); }
Reply dreamina_ensure_artifact_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("dreamina_ensure_artifact_dir"); }
Reply dreamina_read_artifact_base64(const Args&, const AppHandle&) { return ipc::NotImplemented("dreamina_read_artifact_base64"); }
Reply run_libtv(const Args&, const AppHandle&) { return ipc::NotImplemented("run_libtv"); }
Reply libtv_resolve(const Args&, const AppHandle&) { return ipc::NotImplemented("libtv_resolve"); }
Reply libtv_cancel(const Args&, const AppHandle&) { return ipc::NotImplemented("libtv_cancel"); }
Reply run_terminal(const Args&, const AppHandle&) { return ipc::NotImplemented("run_terminal"); }
Reply run_terminal_stream(const Args&, const AppHandle&) { return ipc::NotImplemented("run_terminal_stream"); }
Reply probe_command(const Args&, const AppHandle&) { return ipc::NotImplemented("probe_command"); }
Reply git_bash_path(const Args&, const AppHandle&) { return ipc::NotImplemented("git_bash_path"); }
Reply winget_path(const Args&, const AppHandle&) { return ipc::NotImplemented("winget_path"); }

}  // namespace orva::commands
