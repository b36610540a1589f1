/*
 * Locates the ffmpeg program, runs it to its end and formats times for its arguments. The search
 * builds a candidate list from the environment and takes the first regular file. The run functions
 * form two layers: the lower one reports how the process ended, the upper one turns a non-zero
 * exit into an error.
 */
#include "media/ffmpeg.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "files/text_encoding.h"
#include "platform/process.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace orva::media {
namespace {

constexpr const char kProgramName[] = "ffmpeg";

bool IsRegularFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<fs::path> FfmpegCandidates(const FfmpegEnvLookup& env) {
  std::vector<fs::path> out;
  for (const char* name : {"TRVL_FFMPEG_DIR", "FFMPEG_DIR"}) {
    const char* dir = env(name);
    if (dir == nullptr || *dir == '\0') continue;
    out.push_back(fs::path(dir) / "bin" / kProgramName);
    out.push_back(fs::path(dir) / kProgramName);
  }
  if (const char* path = env("PATH")) {
    std::string_view list(path);
    size_t start = 0;
    // The bound includes the size so that the last entry, which has no colon after it, ends the
    // loop by moving past it. For "/a:/b" (size 5) start goes 0, 3, 6.
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      if (colon == std::string_view::npos) colon = list.size();
      std::string_view entry = list.substr(start, colon - start);
      if (!entry.empty()) out.push_back(fs::path(std::string(entry)) / kProgramName);
      start = colon + 1;
    }
  }
  return out;
}

std::optional<fs::path> FindFfmpeg(const FfmpegEnvLookup& env) {
  for (auto& candidate : FfmpegCandidates(env)) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<FfmpegRun> StartFfmpeg(const fs::path& exe, const std::vector<std::string>& args, const std::vector<int>& fds) {
  platform::LaunchOptions launch;
  // A found path always holds a "/"; one without would be searched on PATH.
  launch.program = exe.is_absolute() || exe.native().find('/') != std::string::npos
                     ? exe.native()
                     : "./" + exe.native();
  launch.args = args;
  launch.inherit_fds = fds;
  auto child = platform::ChildProcess::Start(launch);
  if (!child.ok()) return Err(kFfmpegStartFailedText + child.error());
  platform::Collected done = child->Collect();
  FfmpegRun run;
  run.code = done.code;
  // Cleaned here because callers put this text into error messages and cut it by code point.
  run.stderr_text = base::SanitizeUtf8(done.err);
  return run;
}

Status RunFfmpeg(const fs::path& exe, const std::vector<std::string>& args, std::string_view failure_prefix,
                 const std::vector<int>& fds) {
  auto run = StartFfmpeg(exe, args, fds);
  if (!run.ok()) return run.take_error();
  // Code -1, a run ended by a signal, fails here too, with whatever ffmpeg had printed by then.
  if (run->code != 0) return Err(std::string(failure_prefix) + std::string(base::TrimWhiteSpace(run->stderr_text)));
  return Ok();
}

std::string FormatSeconds(double seconds) {
  // Large enough for the longest double in fixed notation: a sign, 309 digits, the point, three
  // decimals and the terminator.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  std::string text = buf;
  // -0.0004 rounds to "-0.000"; a time of zero carries no sign.
  if (text == "-0.000") text = "0.000";
  return text;
}

std::string FormatMillis(uint64_t millis) {
  char buf[48];
  // Integer division and remainder keep this exact where a double could round. The remainder is
  // padded to three digits: 61005 gives 61 and 5, printed as "61.005" and not "61.5".
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03" PRIu64, millis / 1000, millis % 1000);
  return buf;
}

}  // namespace orva::media
