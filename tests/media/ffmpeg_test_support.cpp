/*
 * Makes one test video on first use and shares it between tests, and offers helpers to run
 * commands, write scripts and read PNG sizes. The video's path lives in a function-local static
 * while its folder hangs on a global pointer, which a googletest environment clears after the last
 * test; the path is of no use after that.
 */
#include "media/ffmpeg_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "media/ffmpeg.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace orva::media::testing {
namespace {

// The folder of the shared test video, removed when the tests end.
std::unique_ptr<TempDir> g_video_dir;

class VideoEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { g_video_dir.reset(); }
};
// Googletest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new VideoEnvironment);

}  // namespace

Answer Call(const std::string& command, const Json& args) {
  // Built on the first call and shared by all later ones in the process.
  static ::orva::testing::CommandRunner runner;
  return runner.Call(command, args);
}

fs::path RealFfmpeg() {
  auto found = FindFfmpeg();
  return found ? *found : fs::path("/usr/bin/ffmpeg");
}

const fs::path& TestVideo() {
  // The lambda runs once. If ffmpeg fails, the failure lands on the test that asked first, and
  // later callers get the path of a video that was not made.
  static const fs::path video = [] {
    g_video_dir = std::make_unique<TempDir>();
    fs::path out = *g_video_dir / "clip.mp4";
    auto made = RunFfmpeg(RealFfmpeg(),
                           {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()});
    if (!made.ok()) ADD_FAILURE() << "making the test video failed: " << made.error();
    return out;
  }();
  return video;
}

void WriteScript(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::optional<std::pair<uint32_t, uint32_t>> PngSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // 24 bytes reach through the height: 8 of signature, 4 of chunk length, 4 of "IHDR", then width
  // at 16 and height at 20. A shorter file yields none.
  std::string head(24, '\0');
  if (!in.read(head.data(), 24)) return std::nullopt;
  if (head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    // The cast stops bytes from 0x80 up from being sign-extended over the higher bits. Bytes 00 00
    // 01 40 give 320.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  return std::make_pair(be32(16), be32(20));
}

}  // namespace orva::media::testing
