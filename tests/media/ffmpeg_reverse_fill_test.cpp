/*
 * Checks the filling of a shot by playing its source forward and then reversed, first as planned
 * argument lists, then as a command run through Call. PingPong and Encoder rebuild the expected
 * ffmpeg arguments, which are compared word for word, so a changed flag or order in the planner
 * must be repeated in them. The fixture gives each test its own folder with a copy of the shared
 * video, which lets a test overwrite files freely. Shell scripts take the place of ffmpeg where a
 * run has to fail.
 */
#include "media/ffmpeg_reverse_fill.h"

#include <gtest/gtest.h>

#include "media/ffmpeg_test_support.h"
#include "media/ffmpeg.h"
#include "media/ffmpeg_frames.h"

namespace fs = std::filesystem;

namespace orva::media {
namespace {

using testing::Call;
using testing::ScopedEnv;
using testing::TempDir;

// The trim start, in seconds, goes between the two halves. One copy of the video plays whole, the
// other is cut from that start to its end and reversed, and concat joins them without audio.
// Setting the timestamps back to zero matters for the tail, which would otherwise keep its late
// start time.
const char kGraphHead[] = "[0:v]split=2[fwd][tail];[fwd]setpts=PTS-STARTPTS[fwdp];[tail]trim=start=";
const char kGraphTail[] = ",setpts=PTS-STARTPTS,reverse[revp];[fwdp][revp]concat=n=2:v=1:a=0[v]";

// Both the ping-pong run and the loop run end with these options; -an is what drops the audio
// track.
std::vector<std::string> Encoder() {
  return {"-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"};
}

// Times are passed as finished text, since "2.0" would not equal "2.000". The -t stands after the
// input, so it limits the output.
std::vector<std::string> PingPong(const std::string& trim, const std::string& length, const std::string& out) {
  std::vector<std::string> v = {"-hide_banner", "-loglevel", "error", "-y", "-i", "/in/v.mp4", "-filter_complex",
                                kGraphHead + trim + kGraphTail, "-map", "[v]", "-t", length};
  for (auto& a : Encoder()) v.push_back(a);
  v.push_back(out);
  return v;
}

TEST(PlanReverseFillTest, OneRunUpToTwiceTheSourceElseACycleLooped) {
  const fs::path in = "/in/v.mp4", out = "/out/nar_rev_0003.mp4";
  // The trim start is twice the source minus the target: 2 x 4000 - 6000 = 2000 ms, so 4 s forward
  // and the last 2 s reversed make 6 s.
  auto p1 = PlanReverseFill(in, out, 4000, 6000);
  ASSERT_EQ(p1.runs.size(), 1u);
  EXPECT_EQ(p1.runs[0], PingPong("2.000", "6.000", out));
  EXPECT_TRUE(p1.cycle.empty());

  // Exactly twice the source still fits one run: the start falls to 0 and the whole source is
  // reversed.
  auto p2 = PlanReverseFill(in, out, 4000, 8000);
  ASSERT_EQ(p2.runs.size(), 1u);
  EXPECT_EQ(p2.runs[0], PingPong("0.000", "8.000", out));

  // One millisecond more needs two runs: the first writes the full 8 s cycle to a hidden file
  // beside the output, the second loops it.
  auto p3 = PlanReverseFill(in, out, 4000, 8001);
  ASSERT_EQ(p3.runs.size(), 2u);
  EXPECT_EQ(p3.cycle, "/out/.nar_rev_0003.cycle.mp4");
  EXPECT_EQ(p3.runs[0], PingPong("0.000", "8.000", "/out/.nar_rev_0003.cycle.mp4"));
  // The -stream_loop option acts on the input that follows it, and -1 repeats without end, so -t
  // is what stops the run.
  std::vector<std::string> loop = {"-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i",
                                   "/out/.nar_rev_0003.cycle.mp4", "-t", "8.001"};
  for (auto& a : Encoder()) loop.push_back(a);
  loop.push_back(out);
  EXPECT_EQ(p3.runs[1], loop);

  // 2 x 2 - 3 = 1 ms, the smallest start above zero.
  EXPECT_EQ(PlanReverseFill(in, out, 2, 3).runs[0], PingPong("0.001", "0.003", out));
  // Lengths near the top of the range take the one-run form without overflow.
  const uint64_t big = (uint64_t{1} << 63) + 10;
  // Doubling this source in 64 bits would wrap to 20, which is below the target and would wrongly
  // pick the looped form.
  EXPECT_EQ(PlanReverseFill(in, out, big, big + 5).runs.size(), 1u);
  // Only the last extension is taken off; the inner dot stays.
  EXPECT_EQ(ReverseFillCyclePath("/o/a.b.mp4"), "/o/.a.b.cycle.mp4");
}

// Given an input and no output, ffmpeg lists the streams on standard error and exits with a
// failure, so the exit status is not looked at.
bool HasAudio(const fs::path& video) {
  auto run = StartFfmpeg(testing::RealFfmpeg(), {"-hide_banner", "-i", video.string()});
  return run.ok() && run->stderr_text.find("Audio:") != std::string::npos;
}

class ReverseFillTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(testing::TestVideo(), in_); }
  Json Args(const std::string& video, const std::string& output, uint64_t s, uint64_t target) {
    return {{"videoPath", video}, {"outputPath", output}, {"sourceMs", s}, {"targetMs", target}};
  }
  // A failed probe marks the test as failed and yields 0, so the caller can go on without reading
  // an empty result.
  double Duration(const fs::path& video) {
    auto d = ProbeVideoDuration(video.parent_path().string(), video.filename().string());
    EXPECT_TRUE(d.ok()) << d.error();
    return d.ok() ? *d : 0;
  }
  // Must stay above in_, whose initializer uses this folder: members are initialized in the order
  // they are declared.
  TempDir t_;
  fs::path in_ = t_.path() / "v.mp4";
};

TEST_F(ReverseFillTest, FillsWithTheRealFfmpegWithoutAudioOrLeftovers) {
  // Without sound in the source, a silent output would prove nothing.
  ASSERT_TRUE(HasAudio(in_));
  const fs::path out = t_.path() / "export" / "nar_rev_0001.mp4";
  // Two runs (4001 > 2 x 2000); the output folder is made; paths are trimmed.
  auto got = Call("ffmpeg_reverse_fill", Args(" " + in_.string() + "\n", out.string() + " ", 2000, 4001));
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, out.string());
  // At 25 fps a frame lasts 40 ms, so the length can only come near 4.001 s.
  EXPECT_NEAR(Duration(out), 4.001, 0.05);
  EXPECT_FALSE(HasAudio(out));
  EXPECT_FALSE(fs::exists(t_.path() / "export" / ".nar_rev_0001.cycle.mp4"));
  // Counts the folder's entries, which also catches leftovers under other names.
  EXPECT_EQ(std::distance(fs::directory_iterator(t_.path() / "export"), fs::directory_iterator()), 1);

  // One run; an existing output is replaced.
  auto once = Call("ffmpeg_reverse_fill", Args(in_.string(), out.string(), 2000, 3000));
  ASSERT_TRUE(once.ok) << once.error;
  // 3 s instead of the earlier 4 s shows that the file was really replaced.
  EXPECT_NEAR(Duration(out), 3.0, 0.05);
  EXPECT_FALSE(HasAudio(out));
}

TEST_F(ReverseFillTest, RefusesLengthsThatNeedNoFill) {
  ScopedEnv env;
  env.Set("TRVL_FFMPEG_DIR", std::nullopt).Set("FFMPEG_DIR", std::nullopt).Set("PATH", "/nonexistent");
  const std::string out = (t_.path() / "o.mp4").string();
  // Refused before ffmpeg is looked for (it is absent here).
  for (auto [s, target] : std::vector<std::pair<uint64_t, uint64_t>>{{2000, 2000}, {0, 3000}, {3000, 2000}}) {
    EXPECT_EQ(Call("ffmpeg_reverse_fill", Args(in_.string(), out, s, target)).error,
              "倒放填充只用于「源短于目标」的镜头")
        << s << " " << target;
  }
  auto fraction = Call("ffmpeg_reverse_fill", Json{{"videoPath", in_.string()}, {"outputPath", out},
                                                   {"sourceMs", 1.5}, {"targetMs", 3000}});
  EXPECT_NE(fraction.error.find("`sourceMs`"), std::string::npos) << fraction.error;
}

// Paths that would read or overwrite what the fill must not touch.
TEST_F(ReverseFillTest, RefusesUnsafePaths) {
  const std::string dir = t_.path().string();
  fs::create_directories(t_.path() / "folder.mp4");
  fs::create_symlink(in_, t_.path() / "link.mp4");
  fs::copy_file(in_, t_.path() / ".out.cycle.mp4");
  struct Case {
    std::string video, output, error;
  };
  // A folder given as source counts as missing, and ".mp4" is a bare name without an extension.
  // The link and the "/./" path differ as text from the file they lead to, so the comparison has
  // to go by file, not by string.
  const std::vector<Case> cases = {
      {"v.mp4", dir + "/o.mp4", "倒放填充需要绝对路径: v.mp4"},
      {dir + "/none.mp4", dir + "/o.mp4", "源视频不存在: " + dir + "/none.mp4"},
      {dir, dir + "/o.mp4", "源视频不存在: " + dir},
      {in_.string(), "o.mp4", "倒放填充需要绝对路径: o.mp4"},
      {in_.string(), dir + "/o.mov", "倒放填充的输出必须是 .mp4 文件: " + dir + "/o.mov"},
      {in_.string(), dir + "/.mp4", "倒放填充的输出必须是 .mp4 文件: " + dir + "/.mp4"},
      {in_.string(), dir + "/folder.mp4", "倒放填充的输出是一个文件夹: " + dir + "/folder.mp4"},
      {in_.string(), in_.string(), "倒放填充的输出不能是源视频本身: " + in_.string()},
      {dir + "/link.mp4", dir + "/./v.mp4", "倒放填充的输出不能是源视频本身: " + dir + "/./v.mp4"},
      // The hidden cycle file of out.mp4 would overwrite and then delete it.
      {dir + "/.out.cycle.mp4", dir + "/out.mp4", "倒放填充的输出不能是源视频本身: " + dir + "/.out.cycle.mp4"},
  };
  for (const auto& c : cases) {
    // 5000 is over twice 1000, so these lengths call for the cycle file.
    EXPECT_EQ(Call("ffmpeg_reverse_fill", Args(c.video, c.output, 1000, 5000)).error, c.error) << c.output;
  }
  EXPECT_TRUE(fs::exists(t_.path() / ".out.cycle.mp4"));
  EXPECT_TRUE(fs::exists(in_));
}

TEST_F(ReverseFillTest, FailedRunsAreAnsweredAndTheCycleFileIsRemoved) {
  TempDir fake;
  ScopedEnv env;
  // SetUp has already run, so the shared video was made before the scripts took ffmpeg's place.
  env.Set("TRVL_FFMPEG_DIR", fake.path().string());
  const fs::path exe = fake.path() / "ffmpeg";
  const fs::path out = t_.path() / "o.mp4", cycle = t_.path() / ".o.cycle.mp4";

  // The first run writes its output and fails.
  testing::WriteScript(exe, R"(for a; do last=$a; done; echo partial > "$last"; echo 'cycle broke' >&2; exit 1)");
  // The script's loop leaves the last argument, the output path, in $last; the first run therefore
  // leaves a partial cycle file to clean up.
  EXPECT_EQ(Call("ffmpeg_reverse_fill", Args(in_.string(), out.string(), 1000, 5000)).error,
            "ffmpeg 执行失败: cycle broke");
  EXPECT_FALSE(fs::exists(cycle));
  EXPECT_FALSE(fs::exists(out));

  // The second run fails: the cycle is gone, the partial output stays.
  testing::WriteScript(exe, R"(for a; do last=$a; done; echo partial > "$last"
case "$last" in *cycle*) exit 0;; esac; exit 1)");
  // This script succeeds only when its output path contains "cycle", so the final run fails; it
  // prints nothing, hence the empty text after the colon.
  EXPECT_EQ(Call("ffmpeg_reverse_fill", Args(in_.string(), out.string(), 1000, 5000)).error, "ffmpeg 执行失败: ");
  EXPECT_FALSE(fs::exists(cycle));
  EXPECT_TRUE(fs::exists(out));

  // Success without an output file.
  fs::remove(out);
  testing::WriteScript(exe, "exit 0");
  EXPECT_EQ(Call("ffmpeg_reverse_fill", Args(in_.string(), out.string(), 1000, 1500)).error,
            "ffmpeg 未生成输出文件: " + out.string());
}

}  // namespace
}  // namespace orva::media
