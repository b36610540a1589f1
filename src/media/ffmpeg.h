// ffmpeg on this machine: finding the program and running it.
//
// ffmpeg is an outside program the user installs; the host only starts it
// with an argument list (never through a shell), standard input from the null
// device, both outputs collected, and the host's environment unchanged.
// Nothing is cached or locked: every command looks ffmpeg up afresh and any
// number of runs may go at once. A run blocks its thread until ffmpeg ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orva::media {

inline constexpr const char kFfmpegNotFoundText[] =
    "未找到 ffmpeg：请安装 ffmpeg 并加入 PATH，或设置 TRVL_FFMPEG_DIR 环境变量指向其 bin 目录";
inline constexpr const char kFfmpegStartFailedText[] = "ffmpeg 启动失败: ";
inline constexpr const char kFfmpegRunFailedText[] = "ffmpeg 执行失败: ";
inline constexpr const char kFfmpegNoOutputText[] = "ffmpeg 未生成输出文件: ";

// Reads one environment variable; null when it is not set.
using FfmpegEnvLookup = std::function<const char*(const char*)>;

// The places ffmpeg is looked for, in order: for each of TRVL_FFMPEG_DIR and
// FFMPEG_DIR, <dir>/bin/ffmpeg then <dir>/ffmpeg; then every PATH entry
// joined with ffmpeg. Empty values and empty PATH entries are skipped (they
// would name the working folder).
std::vector<std::filesystem::path> FfmpegCandidates(const FfmpegEnvLookup& env = std::getenv);

// The first candidate that exists as a regular file (links followed), or
// none. Called afresh by every command.
std::optional<std::filesystem::path> FindFfmpeg(const FfmpegEnvLookup& env = std::getenv);

// How one ffmpeg run ended.
struct FfmpegRun {
  int32_t code = -1;       // exit code; -1 when ended by a signal
  std::string stderr_text; // standard error, invalid UTF-8 replaced by U+FFFD
};

// Starts ffmpeg at `exe` with `args` and waits for it without a time limit.
// Failure only when it cannot start: "ffmpeg 启动失败: " and the OS text.
// `fds` are handed to ffmpeg as its descriptors 3, 4, ... ("/dev/fd/3", ...),
// so that it reads and writes files the host opened, not names.
Result<FfmpegRun> StartFfmpeg(const std::filesystem::path& exe, const std::vector<std::string>& args,
                              const std::vector<int>& fds = {});

// StartFfmpeg that also fails on a non-zero exit:
// `failure_prefix` + standard error trimmed of white space.
Status RunFfmpeg(const std::filesystem::path& exe, const std::vector<std::string>& args,
                  std::string_view failure_prefix = kFfmpegRunFailedText, const std::vector<int>& fds = {});

// Seconds with exactly three decimals ("1.500", "0.040"), no exponent.
std::string FormatSeconds(double seconds);
// Milliseconds as seconds with three decimals, exactly (4001 -> "4.001").
std::string FormatMillis(uint64_t millis);

}  // namespace orva::media
