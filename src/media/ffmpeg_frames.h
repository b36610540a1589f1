// Still frames and lengths of a work's videos through ffmpeg: a frame at a
// time from the start or at an offset before the end, written as PNG, and
// the length read from ffmpeg's stream description.
//
// Paths are a root folder the page chose plus relative paths under the path
// guard. The calls block until ffmpeg ends; run them off the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orva::media {

inline constexpr const char kVideoMissingText[] = "视频文件不存在: ";
inline constexpr const char kCaptureFailedText[] = "ffmpeg 截帧失败: ";
inline constexpr const char kTailCaptureFailedText[] = "ffmpeg 截尾帧失败: ";
inline constexpr const char kNoDurationText[] = "读不到视频时长: ";

// Where a frame is taken.
enum class FrameAt {
  kFromStart,  // `seconds` after the start (below 0: the first frame)
  kBeforeEnd,  // `seconds` before the end (at least 0.04)
};

struct FrameRequest {
  std::string root;
  std::string video_rel;
  std::string output_rel;
  FrameAt at = FrameAt::kFromStart;
  double seconds = 0;
  std::optional<uint32_t> scale;             // 2 to 4: enlarge by that factor
  std::optional<uint32_t> target_long_edge;  // 256 to 8192: cap the width
};

// The "-vf" pair for the size options, or nothing: a usable long edge wins
// over a usable scale; anything else means no filter.
std::vector<std::string> FrameFilterArgs(std::optional<uint32_t> scale, std::optional<uint32_t> target_long_edge);

// ffmpeg's arguments for one frame of `video` into `output`.
std::vector<std::string> FrameCaptureArgs(const FrameRequest& request, const std::string& video,
                                          const std::string& output);

// ffmpeg's arguments for the last frame of `video` (the tail capture's
// fallback when the offset lies within the last frame).
std::vector<std::string> LastFrameArgs(const FrameRequest& request, const std::string& video, const std::string& output);

// Writes the frame as a PNG at the guarded output path (its folder is
// created); an existing file there is replaced.
Status CaptureFrame(const FrameRequest& request);

// The length in seconds from ffmpeg's "Duration: HH:MM:SS.ss" line; none
// when there is none, it does not read, or it is not above zero.
std::optional<double> ParseFfmpegDuration(std::string_view text);

// The length of the guarded video in seconds.
Result<double> ProbeVideoDuration(const std::string& root, const std::string& video_rel);

}  // namespace orva::media
