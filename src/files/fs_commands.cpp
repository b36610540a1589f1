// File commands under a root, absolute reads, data URIs and copies.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply fs_read_text(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_read_text"); }
Reply fs_read_bytes(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_read_bytes"); }
Reply fs_read_bytes_raw(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_read_bytes_raw"); }
Reply fs_write_text(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_write_text"); }
Reply fs_write_bytes(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_write_bytes"); }
Reply fs_write_text_atomic(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_write_text_atomic"); }
Reply fs_write_bytes_atomic(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_write_bytes_atomic"); }
Reply fs_append(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_append"); }
Reply fs_delete(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_delete"); }
Reply fs_ensure_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_ensure_dir"); }
Reply fs_exists(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_exists"); }
Reply fs_is_file(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_is_file"); }
Reply fs_list_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_list_dir"); }
Reply fs_rename(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_rename"); }
Reply fs_read_absolute_text(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_read_absolute_text"); }
Reply fs_read_absolute_data_uri(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_read_absolute_data_uri"); }
Reply fs_write_data_uri_atomic(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_write_data_uri_atomic"); }
Reply fs_copy_absolute_atomic(const Args&, const AppHandle&) { return ipc::NotImplemented("fs_copy_absolute_atomic"); }
Reply is_reserved_skill_name(const Args&, const AppHandle&) { return ipc::NotImplemented("is_reserved_skill_name"); }

}  // namespace orva::commands
