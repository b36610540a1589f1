// Works on disk: archive and roots, scan, rename, orphan import, reveal.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply archive_default_root(const Args&, const AppHandle&) { return ipc::NotImplemented("archive_default_root"); }
Reply ws_default_root(const Args&, const AppHandle&) { return ipc::NotImplemented("ws_default_root"); }
Reply ws_draft_root(const Args&, const AppHandle&) { return ipc::NotImplemented("ws_draft_root"); }
Reply ws_scan_projects(const Args&, const AppHandle&) { return ipc::NotImplemented("ws_scan_projects"); }
Reply ws_scan_archive_orphans(const Args&, const AppHandle&) { return ipc::NotImplemented("ws_scan_archive_orphans"); }
Reply ws_rename_work(const Args&, const AppHandle&) { return ipc::NotImplemented("ws_rename_work"); }
Reply ws_import_orphan(const Args&, const AppHandle&) { return ipc::NotImplemented("ws_import_orphan"); }
Reply open_path(const Args&, const AppHandle&) { return ipc::NotImplemented("open_path"); }
Reply reveal_artifact(const Args&, const AppHandle&) { return ipc::NotImplemented("reveal_artifact"); }

}  // namespace orva::commands
