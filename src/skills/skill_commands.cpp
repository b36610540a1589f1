// Skills folder, roots and import.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply skills_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("skills_dir"); }
Reply skill_roots(const Args&, const AppHandle&) { return ipc::NotImplemented("skill_roots"); }
Reply preview_skill_import(const Args&, const AppHandle&) { return ipc::NotImplemented("preview_skill_import"); }
Reply import_skill_path(const Args&, const AppHandle&) { return ipc::NotImplemented("import_skill_path"); }
Reply import_skill_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("import_skill_dir"); }

}  // namespace orva::commands
