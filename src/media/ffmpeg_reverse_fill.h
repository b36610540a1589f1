// Reverse fill: lengthening a clip to a target length by playing it forward
// and then backwards, the cycle repeated and cut at the target, without
// audio. One ffmpeg run when the target is at most twice the source, else
// two (one cycle into a hidden file beside the output, then that cycle
// looped). Blocks until ffmpeg ends; run it off the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace orva::media {

inline constexpr const char kSourceMissingText[] = "源视频不存在: ";
inline constexpr const char kNotShorterText[] = "倒放填充只用于「源短于目标」的镜头";
inline constexpr const char kPathNotAbsoluteText[] = "倒放填充需要绝对路径: ";
inline constexpr const char kOutputNotMp4Text[] = "倒放填充的输出必须是 .mp4 文件: ";
inline constexpr const char kOutputIsFolderText[] = "倒放填充的输出是一个文件夹: ";
inline constexpr const char kOutputIsSourceText[] = "倒放填充的输出不能是源视频本身: ";

// The ffmpeg runs of one fill, in order.
struct ReverseFillPlan {
  std::vector<std::vector<std::string>> runs;
  // The cycle file of the two-run form (removed afterwards); empty otherwise.
  std::filesystem::path cycle;
};

// The runs that fill `source_ms` up to `target_ms` (0 < source < target).
ReverseFillPlan PlanReverseFill(const std::filesystem::path& video, const std::filesystem::path& output,
                                uint64_t source_ms, uint64_t target_ms);

// The hidden cycle file beside `output`: "." + its stem + ".cycle.mp4".
std::filesystem::path ReverseFillCyclePath(const std::filesystem::path& output);

// Checks the paths and lengths, renders the fill and answers the output
// path (trimmed). Never deletes the output; a failed run may leave a partial
// file there. The cycle file is removed whatever happened.
Result<std::string> ReverseFill(const std::string& video_path, const std::string& output_path,
                                uint64_t source_ms, uint64_t target_ms);

}  // namespace orva::media
