#include "media/ffmpeg_reverse_fill.h"

#include <algorithm>

#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "media/ffmpeg.h"
#include "base/utf8.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace orva::media {
namespace {

// No audio, H.264 at constant quality 18, 4:2:0 pixels (plays everywhere).
const std::vector<std::string> kEncoderArgs = {"-an",    "-c:v", "libx264", "-preset",  "veryfast",
                                               "-crf",   "18",   "-pix_fmt", "yuv420p"};

// The whole input forward, then the input from `trim_start` to its end
// backwards.
std::string PingPongGraph(const std::string& trim_start) {
  return "[0:v]split=2[fwd][tail];[fwd]setpts=PTS-STARTPTS[fwdp];[tail]trim=start=" + trim_start +
         ",setpts=PTS-STARTPTS,reverse[revp];[fwdp][revp]concat=n=2:v=1:a=0[v]";
}

std::vector<std::string> PingPongRun(const fs::path& video, const std::string& trim_start,
                                     const std::string& length, const fs::path& out) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-i", video.native(),
                                   "-filter_complex", PingPongGraph(trim_start), "-map", "[v]", "-t", length};
  args.insert(args.end(), kEncoderArgs.begin(), kEncoderArgs.end());
  args.push_back(out.native());
  return args;
}

bool IsMp4Name(const fs::path& p) {
  return base::EqualsIgnoreAsciiCase(p.extension().native(), ".mp4");
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The checks that keep a fill from reading or writing what it should not:
// absolute paths, a regular source file, an ".mp4" output that is neither a
// folder nor the source.
Status CheckPaths(const fs::path& video, const fs::path& output, uint64_t source_ms, uint64_t target_ms) {
  if (!video.is_absolute()) return Err(kPathNotAbsoluteText + files::PathText(video));
  std::error_code ec;
  if (!fs::is_regular_file(video, ec)) return Err(kSourceMissingText + files::PathText(video));
  if (!(source_ms > 0 && source_ms < target_ms)) return Err(kNotShorterText);
  if (!output.is_absolute()) return Err(kPathNotAbsoluteText + files::PathText(output));
  if (fs::is_directory(output, ec)) return Err(kOutputIsFolderText + files::PathText(output));
  if (!IsMp4Name(output)) return Err(kOutputNotMp4Text + files::PathText(output));
  if (SameFile(video, output)) return Err(kOutputIsSourceText + files::PathText(output));
  return Ok();
}

}  // namespace

fs::path ReverseFillCyclePath(const fs::path& output) {
  std::string stem = output.stem().native();
  if (stem.empty() || !base::IsValidUtf8(stem)) stem = "revfill";
  return output.parent_path() / ("." + stem + ".cycle.mp4");
}

ReverseFillPlan PlanReverseFill(const fs::path& video, const fs::path& output, uint64_t source_ms,
                                uint64_t target_ms) {
  ReverseFillPlan plan;
  const std::string target = FormatMillis(target_ms);
  // T <= 2s, written so that huge lengths cannot overflow.
  if (target_ms - source_ms <= source_ms) {
    // Forward, then the last T - s milliseconds backwards, cut at T.
    uint64_t back = std::min(target_ms - source_ms, source_ms);
    plan.runs.push_back(PingPongRun(video, FormatMillis(source_ms - back), target, output));
    return plan;
  }
  plan.cycle = ReverseFillCyclePath(output);
  plan.runs.push_back(PingPongRun(video, FormatMillis(0), FormatMillis(2 * source_ms), plan.cycle));
  std::vector<std::string> loop = {"-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "-1",
                                   "-i", plan.cycle.native(), "-t", target};
  loop.insert(loop.end(), kEncoderArgs.begin(), kEncoderArgs.end());
  loop.push_back(output.native());
  plan.runs.push_back(std::move(loop));
  return plan;
}

Result<std::string> ReverseFill(const std::string& video_path, const std::string& output_path,
                                uint64_t source_ms, uint64_t target_ms) {
  const std::string output_text = std::string(base::TrimWhiteSpace(output_path));
  const fs::path video(std::string(base::TrimWhiteSpace(video_path)));
  const fs::path output(output_text);
  if (auto checked = CheckPaths(video, output, source_ms, target_ms); !checked.ok()) return checked.take_error();
  auto exe = FindFfmpeg();
  if (!exe) return Err(kFfmpegNotFoundText);

  ReverseFillPlan plan = PlanReverseFill(video, output, source_ms, target_ms);
  // The cycle file is written and then deleted: it must never be the source.
  if (!plan.cycle.empty() && SameFile(video, plan.cycle)) {
    return Err(kOutputIsSourceText + files::PathText(plan.cycle));
  }
  std::error_code ec;
  if (output.has_parent_path()) {
    fs::create_directories(output.parent_path(), ec);
    if (ec) return Err(base::OsErrorText(ec));
  }

  Status rendered = Ok();
  for (const auto& args : plan.runs) {
    rendered = RunFfmpeg(*exe, args);
    if (!rendered.ok()) break;
  }
  // A hidden leftover beside the user's export is never useful, not even
  // after a failed first run; a failed removal changes nothing.
  if (!plan.cycle.empty()) fs::remove(plan.cycle, ec);
  if (!rendered.ok()) return rendered.take_error();

  if (!fs::is_regular_file(output, ec)) return Err(kFfmpegNoOutputText + output_text);
  return output_text;
}

}  // namespace orva::media
