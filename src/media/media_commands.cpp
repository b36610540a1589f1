// ffmpeg, keep-awake and Jianying draft folders.
#include "media/media_commands.h"
#include "media/ffmpeg_frames.h"
#include "media/ffmpeg_reverse_fill.h"
#include "media/jianying.h"
#include "media/keep_awake.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kRoot = ipc::keys::Text("root");
constexpr auto kVideoRel = ipc::keys::Text("videoRel");
constexpr auto kOutputRel = ipc::keys::Text("outputRel");
// The handlers read time, tailOffset, scale and targetLongEdge by their text, not through these
// constants, so a renamed key must be changed in both places.
constexpr auto kTime = ipc::keys::Number("time");
constexpr auto kScale = ipc::keys::OptSmallCount("scale");
constexpr auto kTargetLongEdge = ipc::keys::OptSmallCount("targetLongEdge");
constexpr auto kTailOffset = ipc::keys::Number("tailOffset");
// The reverse fill takes its two paths without a root argument, unlike the videoRel and outputRel
// commands.
constexpr auto kVideoPath = ipc::keys::Text("videoPath");
constexpr auto kOutputPath = ipc::keys::Text("outputPath");
constexpr auto kSourceMs = ipc::keys::Count("sourceMs");
constexpr auto kTargetMs = ipc::keys::Count("targetMs");
constexpr auto kEnabled = ipc::keys::Bool("enabled");
constexpr auto kDraftRoot = ipc::keys::Text("draftRoot");
constexpr auto kDraftName = ipc::keys::Text("draftName");
constexpr auto kDraftDir = ipc::keys::Text("draftDir");
constexpr auto kName = ipc::keys::Text("name");
constexpr auto kContent = ipc::keys::Text("content");
constexpr auto kBytes = ipc::keys::ByteList("bytes");
constexpr auto kDir = ipc::keys::Text("dir");

namespace {
// Keeps an absent argument as nullopt instead of turning it into 0. The cast checks no range
// itself; both keys passed here are declared with OptSmallCount.
std::optional<uint32_t> OptU32(const Args& args, const char* key) {
  auto v = args.opt_count(key);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}
// Builds the request for both capture commands, which differ only in the reference point and in
// the key that holds the seconds. `seconds_key` must be one of the keys listed in the calling
// command's row.
media::FrameRequest FrameRequestOf(const Args& args, media::FrameAt at, const char* seconds_key) {
  media::FrameRequest r;
  r.root = ipc::Read(args, kRoot);
  r.video_rel = ipc::Read(args, kVideoRel);
  r.output_rel = ipc::Read(args, kOutputRel);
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
// A tailOffset of 0.5 is passed on as seconds = 0.5 with kBeforeEnd, so the same field that counts
// from the start in the other command counts back from the end here.
Reply ffmpeg_capture_tail_frame(const Args& args, const AppHandle&) {
  return Reply::From(media::CaptureFrame(FrameRequestOf(args, media::FrameAt::kBeforeEnd, "tailOffset")));
}
Reply probe_video_duration(const Args& args, const AppHandle&) {
  return Reply::From(media::ProbeVideoDuration(ipc::Read(args, kRoot), ipc::Read(args, kVideoRel)));
}
Reply ffmpeg_reverse_fill(const Args& args, const AppHandle&) {
  return Reply::From(media::ReverseFill(ipc::Read(args, kVideoPath), ipc::Read(args, kOutputPath),
                                        ipc::Read(args, kSourceMs), ipc::Read(args, kTargetMs)));
}
Reply set_schedule_keep_awake(const Args& args, const AppHandle&) {
  // Only the flag is stored on this thread, plus the thread start on the first call; the inhibitor
  // itself is called later by the background loop. The reply is null either way.
  media::ProcessKeepAwake().Set(ipc::Read(args, kEnabled));
  return Reply::Null();
}
Reply jy_detect_draft_root(const Args&, const AppHandle&) {
  auto root = media::JyDetectDraftRoot();
  // Finding no draft folder is an ordinary answer, sent as null and not as an error, so the caller
  // must check for null.
  return root ? Reply::Value(Json(*root)) : Reply::Null();
}
Reply jy_prepare_draft(const Args& args, const AppHandle&) {
  return Reply::From(media::JyPrepareDraft(ipc::Read(args, kDraftRoot), ipc::Read(args, kDraftName)));
}
// Text goes through the same writer as jy_write_file: the string's bytes are passed on unchanged,
// with no newline or encoding conversion here.
Reply jy_write_text(const Args& args, const AppHandle&) {
  return Reply::From(media::JyWriteBytes(ipc::Read(args, kDraftDir), ipc::Read(args, kName), ipc::Read(args, kContent)));
}
Reply jy_write_file(const Args& args, const AppHandle&) {
  const auto& bytes = ipc::Read(args, kBytes);
  // The view copies nothing and borrows from `bytes`, which must outlive the write call. The
  // explicit size keeps zero bytes inside the data from ending it early.
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Reply::From(media::JyWriteBytes(ipc::Read(args, kDraftDir), ipc::Read(args, kName), view));
}
Reply jy_open_dir(const Args& args, const AppHandle&) {
  return Reply::From(media::JyOpenDir(ipc::Read(args, kDir)));
}

// Builds the table on the first call and returns the same one afterwards, so the reference stays
// valid. Each row's key list has to cover what its handler reads: a new argument needs its
// constant, its place in the row and its read. The kAsync rows also carry a text for a failed
// task, which the kSync rows leave out.
const std::vector<ipc::CommandRow>& MediaCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"ffmpeg_capture_frame", ipc::Mode::kAsync, {kRoot, kVideoRel, kOutputRel, kTime, kScale, kTargetLongEdge}, ffmpeg_capture_frame, "ffmpeg 截帧任务异常："},
      {"ffmpeg_capture_tail_frame", ipc::Mode::kAsync, {kRoot, kVideoRel, kOutputRel, kTailOffset, kScale, kTargetLongEdge}, ffmpeg_capture_tail_frame, "ffmpeg 截尾帧任务异常："},
      {"probe_video_duration", ipc::Mode::kAsync, {kRoot, kVideoRel}, probe_video_duration, "视频时长探测任务异常："},
      {"ffmpeg_reverse_fill", ipc::Mode::kAsync, {kVideoPath, kOutputPath, kSourceMs, kTargetMs}, ffmpeg_reverse_fill, "倒放填充任务异常："},
      {"set_schedule_keep_awake", ipc::Mode::kSync, {kEnabled}, set_schedule_keep_awake},
      {"jy_detect_draft_root", ipc::Mode::kSync, {}, jy_detect_draft_root},
      {"jy_prepare_draft", ipc::Mode::kSync, {kDraftRoot, kDraftName}, jy_prepare_draft},
      {"jy_write_text", ipc::Mode::kSync, {kDraftDir, kName, kContent}, jy_write_text},
      {"jy_write_file", ipc::Mode::kSync, {kDraftDir, kName, kBytes}, jy_write_file},
      {"jy_open_dir", ipc::Mode::kSync, {kDir}, jy_open_dir},
  };
  return rows;
}

}  // namespace orva::commands
