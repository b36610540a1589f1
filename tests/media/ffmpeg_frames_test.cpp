/*
 * Tests frame capture and duration probing at three levels: the argument lists built for ffmpeg,
 * the parsing of its Duration line, and whole commands run on a copied video in a temporary
 * folder. The command tests use the real ffmpeg to check image sizes, refused paths and folders
 * whose names change during a capture. The last test puts a shell script in ffmpeg's place, so
 * exit codes and error output can be chosen freely.
 */
#include "media/ffmpeg_frames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "media/ffmpeg.h"
#include "media/ffmpeg_test_support.h"
#include "support/name_swapper.h"

namespace fs = std::filesystem;

namespace orva::media {
namespace {

using ::orva::testing::NameSwapper;
using testing::Call;
using testing::PngSize;
using testing::ScopedEnv;
using testing::TempDir;

// Fixes the two paths so that expected argument lists can be written out in full.
std::vector<std::string> ArgsFor(FrameAt at, double seconds, std::optional<uint32_t> scale = {},
                                 std::optional<uint32_t> edge = {}) {
  FrameRequest r;
  r.at = at;
  r.seconds = seconds;
  r.scale = scale;
  r.target_long_edge = edge;
  return FrameCaptureArgs(r, "/w/v.mp4", "/w/f.png");
}

TEST(FrameCaptureArgsTest, PositionsAndFilters) {
  using V = std::vector<std::string>;
  // A negative start is raised to zero.
  EXPECT_EQ(ArgsFor(FrameAt::kFromStart, -3),
            (V{"-hide_banner", "-loglevel", "error", "-ss", "0.000", "-i", "/w/v.mp4", "-frames:v", "1", "-pix_fmt",
               "rgba", "-c:v", "png", "-f", "image2", "-y", "/w/f.png"}));
  // The offset is given as a positive number of seconds before the end and becomes negative for
  // -sseof.
  EXPECT_EQ(ArgsFor(FrameAt::kBeforeEnd, 0.2),
            (V{"-hide_banner", "-loglevel", "error", "-sseof", "-0.200", "-i", "/w/v.mp4", "-frames:v", "1",
               "-pix_fmt", "rgba", "-c:v", "png", "-f", "image2", "-y", "/w/f.png"}));
  // An offset of zero would seek to the very end, where no frame is left, so it is raised to 0.04
  // s. Index 4 is the value after -ss or -sseof.
  EXPECT_EQ(ArgsFor(FrameAt::kBeforeEnd, 0)[4], "-0.040");
  EXPECT_EQ(ArgsFor(FrameAt::kFromStart, 1.25)[4], "1.250");

  struct Case {
    std::optional<uint32_t> scale, edge;
    V filter;
  };
  // An edge from 256 to 8192 wins over the scale; outside that range it is ignored and a scale of
  // 2, 3 or 4 applies. So {3, 2048} uses the edge, {4, 8193} the scale, and {5, 255} leaves no
  // filter. In the edge filter, min() keeps the width from growing, and -2 makes ffmpeg choose an
  // even height that keeps the aspect ratio.
  const std::vector<Case> cases = {
      {2, 100, {"-vf", "scale=iw*2:ih*2:flags=lanczos"}},
      {std::nullopt, 100, {}},
      {3, 2048, {"-vf", "scale='min(2048,iw)':-2:flags=lanczos"}},
      {std::nullopt, 256, {"-vf", "scale='min(256,iw)':-2:flags=lanczos"}},
      {std::nullopt, 8192, {"-vf", "scale='min(8192,iw)':-2:flags=lanczos"}},
      {4, 8193, {"-vf", "scale=iw*4:ih*4:flags=lanczos"}},
      {1, std::nullopt, {}},
      {0, std::nullopt, {}},
      {5, 255, {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameFilterArgs(c.scale, c.edge), c.filter)
        << "scale " << c.scale.value_or(0) << " edge " << c.edge.value_or(0);
    // The filter sits between the frame count and the pixel format.
    auto args = ArgsFor(FrameAt::kFromStart, 0, c.scale, c.edge);
    // Nine arguments come before the filter, up to the value of -frames:v, and eight after it,
    // from -pix_fmt to the output path. What remains between them has to be exactly the filter.
    EXPECT_EQ(V(args.begin() + 9, args.end() - 8), c.filter);
  }
}

TEST(ParseFfmpegDurationTest, ReadsTheFirstDurationLine) {
  // The value needs exactly three fields, so 00:01:02.50 is 60 + 2.5 = 62.5 seconds. Spaces around
  // fields are tolerated, but the space after "Duration:" is required. Zero counts as no duration,
  // and so do hexadecimal and "inf", which C number parsing would accept. A second "Duration:"
  // ends the first value, which is why that case gives 3.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"  Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s", 62.5},
      {"Duration: 00:00:00.04, start", 0.04},
      {"Duration: 00:00:00.00, start", std::nullopt},
      {"Duration: N/A, start: 0.000000", std::nullopt},
      {"Duration: 01:00:00", 3600},
      {"Duration:  00 : 00 : 02.00 \n", 2},
      {"Duration: 00:00:03.00Duration: 00:00:05.00, x", 3},
      {"Duration: 00:02.00, start", std::nullopt},
      {"Duration: 00:00:00:02, start", std::nullopt},
      {"Duration: 0x1:00:00, start", std::nullopt},
      {"Duration: inf:00:00, start", std::nullopt},
      {"Duration:00:00:02.00", std::nullopt},
      {"no description at all", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    auto got = ParseFfmpegDuration(text);
    // Stops the test on a mismatch, so the optional is not read below while empty.
    ASSERT_EQ(got.has_value(), seconds.has_value()) << text;
    if (seconds) {
      EXPECT_DOUBLE_EQ(*got, *seconds) << text;
    }
  }
}

class FrameCommandsTest : public ::testing::Test {
 protected:
  // Works on a copy, so a test may rename or replace the video without touching the shared one.
  void SetUp() override {
    fs::create_directories(t_.path() / "assets");
    fs::copy_file(testing::TestVideo(), t_.path() / "assets" / "v.mp4");
  }
  // Keys in extra replace the defaults, which is how a test swaps in another videoRel or adds a
  // scale.
  Json Frame(const std::string& output, double time, Json extra = Json::object()) {
    Json args = {{"root", root_}, {"videoRel", "assets/v.mp4"}, {"outputRel", output}, {"time", time}};
    args.update(extra);
    return args;
  }
  TempDir t_;
  // Initialised from t_, so it has to stay declared after it.
  std::string root_ = t_.path().string();
};

TEST_F(FrameCommandsTest, CaptureFramesWithTheRealFfmpeg) {
  struct Case {
    const char* command;
    Json args;
    std::pair<uint32_t, uint32_t> size;
  };
  // The source is 320x240. Scale 2 doubles both sides; an edge of 256 overrides scale 3 and gives
  // 240 * 256 / 320 = 192 for the height. The output folders do not exist beforehand, so the
  // command has to create them.
  const std::vector<Case> cases = {
      {"ffmpeg_capture_frame", Frame(".tmp/frame-capture/a.png", 1.0), {320, 240}},
      {"ffmpeg_capture_frame", Frame("b.png", 0.5, {{"scale", 2}, {"targetLongEdge", nullptr}}), {640, 480}},
      {"ffmpeg_capture_frame", Frame("c.png", 0.5, {{"targetLongEdge", 256}, {"scale", 3}}), {256, 192}},
      // The long-edge cap never enlarges.
      {"ffmpeg_capture_frame", Frame("d.png", 0.5, {{"targetLongEdge", 1024}}), {320, 240}},
      {"ffmpeg_capture_tail_frame",
       {{"root", root_}, {"videoRel", "assets/v.mp4"}, {"outputRel", "tail/e.png"}, {"tailOffset", 0}},
       {320, 240}},
  };
  for (const auto& c : cases) {
    auto got = Call(c.command, c.args);
    ASSERT_TRUE(got.ok) << c.args.dump() << ": " << got.error;
    EXPECT_TRUE(got.value.is_null());
    EXPECT_EQ(PngSize(t_.path() / c.args["outputRel"].get<std::string>()), c.size) << c.args.dump();
  }
  // An existing frame is replaced.
  auto again = Call("ffmpeg_capture_frame", Frame("b.png", 0.1));
  ASSERT_TRUE(again.ok) << again.error;
  // The loop left b.png at 640x480, so the smaller size proves that the file was written anew.
  EXPECT_EQ(PngSize(t_.path() / "b.png"), std::make_pair(320u, 240u));
}

// At 10 frames a second the last frame starts 0.1 s before the end: a 0.04 s
// tail offset lies within it, and the capture takes that last frame.
TEST_F(FrameCommandsTest, TailWithinTheLastFrameTakesTheLastFrame) {
  // One second at 10 frames a second gives ten frames, the last starting at 0.9 s. An offset of
  // 0.04 s points to 0.96 s, after which no further frame starts.
  auto made = RunFfmpeg(testing::RealFfmpeg(),
                        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t",
                         "1", "-pix_fmt", "yuv420p", "-y", (t_.path() / "assets" / "slow.mp4").string()},
                        "ffmpeg");
  ASSERT_TRUE(made.ok()) << made.error();
  for (double offset : {0.0, 0.04, 0.05}) {
    auto got = Call("ffmpeg_capture_tail_frame", {{"root", root_},
                                                  {"videoRel", "assets/slow.mp4"},
                                                  {"outputRel", "tail/slow.png"},
                                                  {"tailOffset", offset},
                                                  {"scale", 2}});
    ASSERT_TRUE(got.ok) << offset << ": " << got.error;
    // Scale 2 turns 160x90 into 320x180, so the scale holds for frames taken this way too.
    EXPECT_EQ(PngSize(t_.path() / "tail" / "slow.png"), std::make_pair(320u, 180u)) << offset;
  }
  // Starts one second before the end and, through -update 1, writes each decoded frame over the
  // same image, so the last frame is the one that remains.
  EXPECT_EQ(LastFrameArgs(FrameRequest{}, "/w/v.mp4", "/w/f.png"),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-sseof", "-1", "-i", "/w/v.mp4", "-update",
                                      "1", "-pix_fmt", "rgba", "-c:v", "png", "-f", "image2", "-y",
                                      "/w/f.png"}));
}

TEST_F(FrameCommandsTest, ProbeAnswersTheLengthInSeconds) {
  auto got = Call("probe_video_duration", {{"root", root_}, {"videoRel", "assets/v.mp4"}});
  ASSERT_TRUE(got.ok) << got.error;
  ASSERT_TRUE(got.value.is_number());
  EXPECT_DOUBLE_EQ(got.value.get<double>(), 2.0);
}

TEST_F(FrameCommandsTest, RefusesPathsAndMissingVideos) {
  auto escape = Call("ffmpeg_capture_frame", Frame("f.png", 0, {{"videoRel", "../v.mp4"}}));
  // A refused path is quoted as the caller gave it, while a missing video is reported below with
  // its full path.
  EXPECT_EQ(escape.error, "非法路径（绝对/盘符/父目录段）: ../v.mp4");
  auto out_escape = Call("ffmpeg_capture_tail_frame", {{"root", root_},
                                                       {"videoRel", "assets/v.mp4"},
                                                       {"outputRel", "/tmp/x.png"},
                                                       {"tailOffset", 1}});
  EXPECT_EQ(out_escape.error, "非法路径（绝对/盘符/父目录段）: /tmp/x.png");
  auto missing = Call("ffmpeg_capture_frame", Frame("f.png", 0, {{"videoRel", "assets/none.mp4"}}));
  EXPECT_EQ(missing.error, "视频文件不存在: " + root_ + "/assets/none.mp4");
  // A folder exists but is not a video file, so it gets the same answer as a missing one.
  auto folder = Call("probe_video_duration", {{"root", root_}, {"videoRel", "assets"}});
  EXPECT_EQ(folder.error, "视频文件不存在: " + root_ + "/assets");
  // The scale is unsigned, so -1 is refused as an argument and the error names the key.
  auto bad_scale = Call("ffmpeg_capture_frame", Frame("f.png", 0, {{"scale", -1}}));
  EXPECT_FALSE(bad_scale.ok);
  EXPECT_NE(bad_scale.error.find("`scale`"), std::string::npos) << bad_scale.error;
}


// While the video and the output folder keep being swapped with links that
// lead out, ffmpeg reads only the video inside and writes only inside; once
// the names stay put, captures work again.
TEST_F(FrameCommandsTest, SwappedNamesNeverLeadFfmpegOut) {
  const fs::path outside = t_.path() / "outside";
  fs::create_directories(outside / "frames");
  // This video is 160x90 while the proper one is 320x240, so a frame read through the link would
  // show by its size.
  auto made = RunFfmpeg(testing::RealFfmpeg(),
                        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t",
                         "1", "-pix_fmt", "yuv420p", "-y", (outside / "v.mp4").string()},
                        "ffmpeg");
  ASSERT_TRUE(made.ok()) << made.error();
  fs::create_directories(t_.path() / "out");
  fs::create_symlink(outside / "v.mp4", t_.path() / "assets" / "evil.mp4");
  fs::create_symlink(outside / "frames", t_.path() / "evil");
  // The real output folder, whatever name it has at a given moment.
  int out_fd = ::open((t_.path() / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(out_fd, 0);
  // Goes through the open descriptor, so it reaches the real folder even while the name "out"
  // belongs to the link. The descriptor has to stay open as long as this path is used.
  const fs::path frame = "/proc/self/fd/" + std::to_string(out_fd) + "/f.png";
  // Even numbers capture from the start and odd ones from the tail, so both commands are run
  // against the swapping names, and the two calls after it cover both again.
  const auto capture = [&](int i) {
    const bool tail = i % 2 == 1;
    Json args = {{"root", root_}, {"videoRel", "assets/v.mp4"}, {"outputRel", "out/f.png"}};
    args[tail ? "tailOffset" : "time"] = 0.5;
    // Removes the previous image, so a later size check cannot pass on an old frame.
    fs::remove(frame);
    return Call(tail ? "ffmpeg_capture_tail_frame" : "ffmpeg_capture_frame", args);
  };
  {
    // Two separate swappers, so the video and the folder can be exchanged at the same time or one
    // by one.
    NameSwapper videos(t_.path() / "assets", "v.mp4", "evil.mp4");
    NameSwapper folders(t_.path(), "out", "evil");
    // A capture may run with both names in place (how often depends on the
    // machine); whatever it runs with, nothing is read or written outside.
    for (int i = 0; i < 60; ++i) {
      // A failed capture is acceptable while names move; a successful one must show the proper
      // video's size. The folder behind the link is checked after both outcomes.
      if (capture(i).ok) {
        EXPECT_EQ(PngSize(frame), std::make_pair(320u, 240u)) << i;
      }
      ASSERT_TRUE(fs::is_empty(outside / "frames")) << i;
    }
  }
  // The swappers have put every name back.
  for (int i = 0; i < 2; ++i) {
    auto got = capture(i);
    ASSERT_TRUE(got.ok) << i << ": " << got.error;
    EXPECT_EQ(PngSize(frame), std::make_pair(320u, 240u)) << i;
  }
  EXPECT_TRUE(fs::is_empty(outside / "frames"));
  ::close(out_fd);
}

// ffmpeg's own failures, through a stand-in that behaves as told.
TEST_F(FrameCommandsTest, ReportsWhatFfmpegDid) {
  TempDir fake;
  ScopedEnv env;
  // Points the ffmpeg lookup at a folder where bin/ffmpeg is the script written below. Each
  // WriteScript then changes what the next call meets.
  env.Set("TRVL_FFMPEG_DIR", fake.path().string());
  const fs::path exe = fake.path() / "bin" / "ffmpeg";

  // The blank lines and the indentation around the message are trimmed from the answer.
  testing::WriteScript(exe, "printf '\\n  Invalid data found\\n\\n' >&2; exit 1");
  EXPECT_EQ(Call("ffmpeg_capture_frame", Frame("f.png", 0)).error, "ffmpeg 截帧失败: Invalid data found");
  EXPECT_EQ(Call("ffmpeg_capture_tail_frame", {{"root", root_},
                                               {"videoRel", "assets/v.mp4"},
                                               {"outputRel", "f.png"},
                                               {"tailOffset", 1}})
                .error,
            "ffmpeg 截尾帧失败: Invalid data found");

  // Exit code 0 is not enough: the command also looks for the output file and reports its full
  // path when there is none.
  testing::WriteScript(exe, "exit 0");
  EXPECT_EQ(Call("ffmpeg_capture_frame", Frame("out/f.png", 0)).error,
            "ffmpeg 未生成输出文件: " + root_ + "/out/f.png");
  EXPECT_TRUE(fs::is_directory(t_.path() / "out"));  // the folder was made first

  // A probe reads standard error whatever the exit code; without a duration
  // the answer quotes the first 200 characters as they are.
  std::string long_text = "  Duration: N/A, start: 0.000000 " + std::string(300, 'x');
  testing::WriteScript(exe, "printf '%s' '" + long_text + "' >&2; exit 1");
  auto na = Call("probe_video_duration", {{"root", root_}, {"videoRel", "assets/v.mp4"}});
  // Unlike the capture errors above, this text is not trimmed: the two leading spaces stay and
  // count towards the 200.
  EXPECT_EQ(na.error, "读不到视频时长: " + long_text.substr(0, 200));
  // The marker is found in the middle of a line, after non-ASCII text, and the failing exit code
  // does not matter.
  testing::WriteScript(exe, "printf '时长 Duration: 00:00:00.04, start' >&2; exit 1");
  auto short_clip = Call("probe_video_duration", {{"root", root_}, {"videoRel", "assets/v.mp4"}});
  ASSERT_TRUE(short_clip.ok) << short_clip.error;
  EXPECT_DOUBLE_EQ(short_clip.value.get<double>(), 0.04);
  // "%.0s" prints nothing of its argument, so the 250 numbers from seq yield 250 copies of the
  // character. It takes three bytes in UTF-8, so the expected 200 copies are 600 bytes: the cut
  // counts characters, not bytes.
  testing::WriteScript(exe, "printf '%.0s时' $(seq 250) >&2");
  EXPECT_EQ(Call("probe_video_duration", {{"root", root_}, {"videoRel", "assets/v.mp4"}}).error,
            "读不到视频时长: " + [] {
              std::string s;
              for (int i = 0; i < 200; ++i) s += "时";
              return s;
            }());
}

}  // namespace
}  // namespace orva::media
