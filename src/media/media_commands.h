// The rows of this module's commands for the program's command table:
// ffmpeg_capture_frame, ffmpeg_capture_tail_frame, probe_video_duration, ffmpeg_reverse_fill, set_schedule_keep_awake, jy_detect_draft_root, jy_prepare_draft, jy_write_text, jy_write_file, jy_open_dir.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& MediaCommandsRows();

}  // namespace orva::commands
