// ffmpeg, keep-awake and Jianying draft folders.
#include "ipc/handlers.h"
#include "media/ffmpeg_frames.h"
#include "media/ffmpeg_reverse_fill.h"
#include "media/jianying.h"
#include "media/keep_awake.h"

namespace orva::commands {

namespace {
std::optional<uint32_t> OptU32(const Args& args, const char* key) {
  auto v = args.opt_count(key);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}
media::FrameRequest FrameRequestOf(const Args& args, media::FrameAt at, const char* seconds_key) {
  media::FrameRequest r;
  r.root = args.text("root");
  r.video_rel = args.text("videoRel");
  r.output_rel = args.text("outputRel");
  r.at = at;
  r.seconds = args.number(seconds_key);
  r.scale = OptU32(args, "scale");
  r.target_long_edge = OptU32(args, "targetLongEdge");
  return r;
}
}  // namespace

Reply ffmpeg_capture_frame(const Args& args, const AppHandle&) {
  return Reply::From(media::CaptureFrame(FrameRequestOf(args, media::FrameAt::kFromStart, "time")));
}
Reply ffmpeg_capture_tail_frame(const Args& args, const AppHandle&) {
  return Reply::From(media::CaptureFrame(FrameRequestOf(args, media::FrameAt::kBeforeEnd, "tailOffset")));
}
Reply probe_video_duration(const Args& args, const AppHandle&) {
  return Reply::From(media::ProbeVideoDuration(args.text("root"), args.text("videoRel")));
}
Reply ffmpeg_reverse_fill(const Args& args, const AppHandle&) {
  return Reply::From(media::ReverseFill(args.text("videoPath"), args.text("outputPath"),
                                        args.count("sourceMs"), args.count("targetMs")));
}
Reply set_schedule_keep_awake(const Args& args, const AppHandle&) {
  media::ProcessKeepAwake().Set(args.flag("enabled"));
  return Reply::Null();
}
Reply jy_detect_draft_root(const Args&, const AppHandle&) {
  auto root = media::jy_detect_draft_root();
  return root ? Reply::Value(Json(*root)) : Reply::Null();
}
Reply jy_prepare_draft(const Args& args, const AppHandle&) {
  return Reply::From(media::jy_prepare_draft(args.text("draftRoot"), args.text("draftName")));
}
Reply jy_write_text(const Args& args, const AppHandle&) {
  return Reply::From(media::jy_write_bytes(args.text("draftDir"), args.text("name"), args.text("content")));
}
Reply jy_write_file(const Args& args, const AppHandle&) {
  const auto& bytes = args.bytes("bytes");
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Reply::From(media::jy_write_bytes(args.text("draftDir"), args.text("name"), view));
}
Reply jy_open_dir(const Args& args, const AppHandle&) {
  return Reply::From(media::jy_open_dir(args.text("dir")));
}

}  // namespace orva::commands
