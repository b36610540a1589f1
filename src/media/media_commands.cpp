// ffmpeg, keep-awake and Jianying draft folders.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply ffmpeg_capture_frame(const Args&, const AppHandle&) { return ipc::NotImplemented("ffmpeg_capture_frame"); }
Reply ffmpeg_capture_tail_frame(const Args&, const AppHandle&) { return ipc::NotImplemented("ffmpeg_capture_tail_frame"); }
Reply probe_video_duration(const Args&, const AppHandle&) { return ipc::NotImplemented("probe_video_duration"); }
Reply ffmpeg_reverse_fill(const Args&, const AppHandle&) { return ipc::NotImplemented("ffmpeg_reverse_fill"); }
Reply set_schedule_keep_awake(const Args&, const AppHandle&) { return ipc::NotImplemented("set_schedule_keep_awake"); }
Reply jy_detect_draft_root(const Args&, const AppHandle&) { return ipc::NotImplemented("jy_detect_draft_root"); }
Reply jy_prepare_draft(const Args&, const AppHandle&) { return ipc::NotImplemented("jy_prepare_draft"); }
Reply jy_write_text(const Args&, const AppHandle&) { return ipc::NotImplemented("jy_write_text"); }
Reply jy_write_file(const Args&, const AppHandle&) { return ipc::NotImplemented("jy_write_file"); }
Reply jy_open_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("jy_open_dir"); }

}  // namespace orva::commands
