#include "media/ffmpeg_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/atomic_write.h"
#include "files/beneath.h"
#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "media/ffmpeg.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace orva::media {
namespace {

// The earliest a tail frame is taken before the end: closer than one frame
// at 25 fps, ffmpeg may find nothing left to decode.
constexpr double kMinTailOffset = 0.04;
constexpr size_t kDurationExcerptChars = 200;

// A decimal number as ffmpeg prints the parts of a duration ("05.04");
// anything else, including hexadecimal forms strtod would accept, is refused.
std::optional<double> ReadDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    if (!ok) return std::nullopt;
  }
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The first `n` characters (code points) of valid UTF-8 text.
std::string FirstChars(const std::string& text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// ffmpeg's names for the descriptors it is handed: the video, the frame.
constexpr char kVideoFd[] = "/dev/fd/3";
constexpr char kFrameFd[] = "/dev/fd/4";

// The video below the root, opened for reading: a refused path answers the
// guard's text, anything else that is not a regular file "视频文件不存在".
Result<files::UniqueFd> OpenVideo(const std::string& root, const std::string& rel) {
  if (Status s = files::CheckRel(rel); !s.ok()) return s.take_error();
  auto missing = [&] { return Err(kVideoMissingText + files::PathText(files::JoinUnderRoot(root, rel))); };
  auto dir = files::RootDir::Open(root, rel, false);
  if (!dir.ok()) return dir.error().rfind(files::kEscapesRootText, 0) == 0 ? dir.take_error() : missing();
  auto fd = dir->OpenFileForRead(rel);
  if (!fd.ok()) return fd.error().rfind(files::kEscapesRootText, 0) == 0 ? fd.take_error() : missing();
  return fd;
}

// A path refused by the guard (as opposed to a missing video).
bool IsRefusal(const std::string& error) {
  return error.rfind(files::kEscapesRootText, 0) == 0 || error.rfind(files::kBadRelText, 0) == 0;
}

bool HoldsBytes(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::vector<std::string> FrameFilterArgs(std::optional<uint32_t> scale, std::optional<uint32_t> target_long_edge) {
  if (target_long_edge && *target_long_edge >= 256 && *target_long_edge <= 8192) {
    return {"-vf", "scale='min(" + std::to_string(*target_long_edge) + ",iw)':-2:flags=lanczos"};
  }
  if (scale && *scale >= 2 && *scale <= 4) {
    std::string n = std::to_string(*scale);
    return {"-vf", "scale=iw*" + n + ":ih*" + n + ":flags=lanczos"};
  }
  return {};
}

std::vector<std::string> FrameCaptureArgs(const FrameRequest& request, const std::string& video,
                                          const std::string& output) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
  if (request.at == FrameAt::kFromStart) {
    args.push_back("-ss");
    args.push_back(FormatSeconds(request.seconds > 0 ? request.seconds : 0));
  } else {
    args.push_back("-sseof");
    args.push_back("-" + FormatSeconds(request.seconds > kMinTailOffset ? request.seconds : kMinTailOffset));
  }
  args.push_back("-i");
  args.push_back(video);
  args.push_back("-frames:v");
  args.push_back("1");
  for (auto& a : FrameFilterArgs(request.scale, request.target_long_edge)) args.push_back(std::move(a));
  for (const char* a : {"-pix_fmt", "rgba", "-c:v", "png", "-f", "image2", "-y"}) args.push_back(a);
  args.push_back(output);
  return args;
}

std::vector<std::string> LastFrameArgs(const FrameRequest& request, const std::string& video, const std::string& output) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-sseof", "-1", "-i", video, "-update", "1"};
  for (auto& a : FrameFilterArgs(request.scale, request.target_long_edge)) args.push_back(std::move(a));
  for (const char* a : {"-pix_fmt", "rgba", "-c:v", "png", "-f", "image2", "-y"}) args.push_back(a);
  args.push_back(output);
  return args;
}

Status CaptureFrame(const FrameRequest& request) {
  // Refused paths first, video then output; a missing video after them.
  auto video = OpenVideo(request.root, request.video_rel);
  if (!video.ok() && IsRefusal(video.error())) return video.take_error();
  if (auto output = files::ResolveUnderRoot(request.root, request.output_rel); !output.ok()) return output.take_error();
  if (!video.ok()) return video.take_error();
  auto exe = FindFfmpeg();
  if (!exe) return Err(kFfmpegNotFoundText);
  // ffmpeg reads the video and writes a fresh temporary file through
  // descriptors opened below the root; the rename then puts the frame in
  // place without following whatever the output name is.
  auto dir = files::RootDir::Open(request.root, request.output_rel, true);
  if (!dir.ok()) return dir.take_error();
  if (auto target = dir->OpenBelow(request.output_rel, O_PATH);
      !target.ok() && target.error().rfind(files::kEscapesRootText, 0) == 0) {
    return target.take_error();
  }
  std::string leaf;
  auto parent = dir->OpenParent(request.output_rel, true, &leaf);
  if (!parent.ok()) return parent.take_error();
  if (leaf.empty()) return Err(base::OsErrorText(EISDIR));
  int temp_fd = -1;
  auto temp = files::MakeTempFileAt(parent->get(), leaf, &temp_fd);
  if (!temp.ok()) return temp.take_error();
  files::UniqueFd frame(temp_fd);
  const std::vector<int> fds = {video->get(), frame.get()};
  const char* failed = request.at == FrameAt::kFromStart ? kCaptureFailedText : kTailCaptureFailedText;
  auto run = RunFfmpeg(*exe, FrameCaptureArgs(request, kVideoFd, kFrameFd), failed, fds);
  bool made = HoldsBytes(frame.get());
  // A tail offset shorter than the last frame's duration seeks past every
  // frame start, and ffmpeg decodes nothing; the frame shown then is the
  // video's last one, so that one is taken.
  if (run.ok() && !made && request.at == FrameAt::kBeforeEnd) {
    run = RunFfmpeg(*exe, LastFrameArgs(request, kVideoFd, kFrameFd), failed, fds);
    made = HoldsBytes(frame.get());
  }
  if (run.ok() && made) {
    if (Status s = files::CommitTempAt(parent->get(), *temp, leaf); !s.ok()) return s;
    return Ok();
  }
  ::unlinkat(parent->get(), temp->c_str(), 0);
  if (!run.ok()) return run;
  return Err(kFfmpegNoOutputText + files::PathText(files::JoinUnderRoot(request.root, request.output_rel)));
}

std::optional<double> ParseFfmpegDuration(std::string_view text) {
  constexpr std::string_view kMarker = "Duration: ";
  size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kMarker.size());
  size_t end = std::min(rest.find(','), rest.find(kMarker));
  std::string field = std::string(base::TrimWhiteSpace(rest.substr(0, end)));

  std::vector<std::string_view> parts;
  std::string_view view(field);
  for (size_t start = 0;;) {
    size_t colon = view.find(':', start);
    parts.push_back(view.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  double fields[3];
  for (size_t i = 0; i < 3; ++i) {
    auto v = ReadDecimal(std::string(base::TrimWhiteSpace(parts[i])));
    if (!v) return std::nullopt;
    fields[i] = *v;
  }
  double total = fields[0] * 3600 + fields[1] * 60 + fields[2];
  if (!std::isfinite(total) || !(total > 0)) return std::nullopt;
  return total;
}

Result<double> ProbeVideoDuration(const std::string& root, const std::string& video_rel) {
  auto video = OpenVideo(root, video_rel);
  if (!video.ok()) return video.take_error();
  auto exe = FindFfmpeg();
  if (!exe) return Err(kFfmpegNotFoundText);
  // Without an output ffmpeg describes the input on standard error and exits
  // with an error code, which says nothing about the input.
  auto run = StartFfmpeg(*exe, {"-hide_banner", "-i", kVideoFd}, {video->get()});
  if (!run.ok()) return run.take_error();
  auto seconds = ParseFfmpegDuration(run->stderr_text);
  if (!seconds) return Err(kNoDurationText + FirstChars(run->stderr_text, kDurationExcerptChars));
  return *seconds;
}

}  // namespace orva::media
