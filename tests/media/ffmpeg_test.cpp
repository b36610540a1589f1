/*
 * Tests how ffmpeg is found, how times are written for it, how a run reports failure, and what the
 * commands answer when it is absent. The finder takes its variable lookup as a function, so its
 * cases leave the process environment alone; the command test goes through the real dispatcher and
 * has to change that environment for its scope. The run tests rewrite one small shell script at
 * the same path before each step.
 */
#include "media/ffmpeg.h"

#include <gtest/gtest.h>

#include <map>

#include "media/ffmpeg_test_support.h"

namespace fs = std::filesystem;

namespace orva::media {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteScript;

TEST(FfmpegDiscoveryTest, SearchesTheVariablesThenPath) {
  TempDir t;
  const fs::path both = t.path() / "both", direct = t.path() / "direct", folder = t.path() / "folder",
                 onpath = t.path() / "onpath";
  WriteScript(both / "bin" / "ffmpeg", "exit 0");
  WriteScript(both / "ffmpeg", "exit 0");
  WriteScript(direct / "ffmpeg", "exit 0");
  // Both places searched under this folder hold a directory of the right name, so a check for mere
  // existence would stop here.
  fs::create_directories(folder / "ffmpeg");  // a folder named ffmpeg
  fs::create_directories(folder / "bin" / "ffmpeg");
  WriteScript(onpath / "ffmpeg", "exit 0");

  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<fs::path> found;
  };
  // The PATH case has an empty entry between its two colons, which must not end the search before
  // the last folder.
  const std::vector<Case> cases = {
      {"bin wins over the folder itself", {{"TRVL_FFMPEG_DIR", both}}, both / "bin" / "ffmpeg"},
      {"the folder itself without bin", {{"TRVL_FFMPEG_DIR", direct}}, direct / "ffmpeg"},
      {"FFMPEG_DIR after both TRVL candidates", {{"TRVL_FFMPEG_DIR", folder}, {"FFMPEG_DIR", direct}}, direct / "ffmpeg"},
      {"TRVL_FFMPEG_DIR before FFMPEG_DIR", {{"TRVL_FFMPEG_DIR", direct}, {"FFMPEG_DIR", both}}, direct / "ffmpeg"},
      {"PATH after both variables",
       {{"TRVL_FFMPEG_DIR", folder}, {"FFMPEG_DIR", folder}, {"PATH", folder.string() + "::" + onpath.string()}},
       onpath / "ffmpeg"},
      {"folders named ffmpeg are never taken", {{"FFMPEG_DIR", folder}, {"PATH", folder.string()}}, std::nullopt},
      {"empty values are skipped", {{"TRVL_FFMPEG_DIR", ""}, {"PATH", ""}}, std::nullopt},
      {"nothing set", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Like getenv, gives null for an unset variable, which the cases keep apart from one set to an
    // empty string. The returned text belongs to the case's map and lives as long as the case.
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(FindFfmpeg(lookup), c.found) << c.what;
  }
}

TEST(FfmpegFormatTest, TimesHaveExactlyThreeDecimals) {
  // 12345.6789 rounds up to .679, and 1e20 must be written out in full, without an exponent.
  const std::vector<std::pair<double, const char*>> seconds = {
      {1.5, "1.500"}, {0.04, "0.040"}, {0, "0.000"}, {12345.6789, "12345.679"}, {1e20, "100000000000000000000.000"}};
  for (const auto& [v, text] : seconds) EXPECT_EQ(FormatSeconds(v), text) << v;
  // The remainder is padded to three digits: 4001 gives 4 and 001, and 40 gives 0.040 rather than
  // 0.40.
  const std::vector<std::pair<uint64_t, const char*>> millis = {
      {0, "0.000"}, {40, "0.040"}, {4001, "4.001"}, {8000, "8.000"}, {123456789, "123456.789"}};
  for (const auto& [v, text] : millis) EXPECT_EQ(FormatMillis(v), text) << v;
}

TEST(FfmpegRunTest, FailuresCarryTheTrimmedStandardError) {
  TempDir t;
  const fs::path exe = t.path() / "ffmpeg";

  WriteScript(exe, "exit 1");
  auto silent = RunFfmpeg(exe, {});
  ASSERT_FALSE(silent.ok());
  // The prefix stays even when the child printed nothing.
  EXPECT_EQ(silent.error(), "ffmpeg 执行失败: ");

  // Arguments arrive one by one, untouched by any shell; invalid UTF-8 on
  // standard error is replaced.
  WriteScript(exe, R"(printf '  %s|' "$@" >&2; printf '\377\n' >&2; exit 3)");
  auto loud = RunFfmpeg(exe, {"a b", "$HOME", "'q'"});
  ASSERT_FALSE(loud.ok());
  // The shell's printf repeats its format for each argument, so every one arrives with two spaces
  // before it and a bar after it. Trimming removes only the outer whitespace, the first two spaces
  // and the last newline, and the byte 0xFF becomes U+FFFD, written EF BF BD.
  EXPECT_EQ(loud.error(), "ffmpeg 执行失败: a b|  $HOME|  'q'|\xEF\xBF\xBD");

  // Output on standard error alone is no failure; the exit status decides.
  WriteScript(exe, "echo ignored >&2; exit 0");
  EXPECT_TRUE(RunFfmpeg(exe, {}).ok());

  // The child's standard input is the null device: a reader sees the end.
  WriteScript(exe, "cat; exit 0");
  EXPECT_TRUE(RunFfmpeg(exe, {}).ok());

  // Without the execute bit the script cannot start at all, which has its own prefix, apart from
  // that of a run that started and failed.
  fs::permissions(exe, fs::perms::owner_read);
  auto start = RunFfmpeg(exe, {});
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error(), "ffmpeg 启动失败: Permission denied (os error 13)");
}

// Every command answers the not-found text when no ffmpeg is on the machine,
// before it starts anything.
TEST(FfmpegCommandsTest, AnswerTheNotFoundTextWithoutFfmpeg) {
  TempDir t;
  // Has to come before the environment changes, because making the shared video needs the real
  // ffmpeg.
  fs::copy_file(testing::TestVideo(), t.path() / "v.mp4");
  // A directory named ffmpeg on PATH must not count as the program.
  fs::create_directories(t.path() / "bin" / "ffmpeg");
  ScopedEnv env;
  env.Set("TRVL_FFMPEG_DIR", std::nullopt).Set("FFMPEG_DIR", std::nullopt).Set("PATH", (t.path() / "bin").string());
  const std::string root = t.path().string();
  const std::string expected =
      "未找到 ffmpeg：请安装 ffmpeg 并加入 PATH，或设置 TRVL_FFMPEG_DIR 环境变量指向其 bin 目录";
  // The arguments are valid for each command, so that the missing program is the only reason to
  // refuse; the fill, for one, checks its lengths before it looks for ffmpeg.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"ffmpeg_capture_frame", {{"root", root}, {"videoRel", "v.mp4"}, {"outputRel", "f.png"}, {"time", 1}}},
      {"ffmpeg_capture_tail_frame", {{"root", root}, {"videoRel", "v.mp4"}, {"outputRel", "f.png"}, {"tailOffset", 0}}},
      {"probe_video_duration", {{"root", root}, {"videoRel", "v.mp4"}}},
      {"ffmpeg_reverse_fill",
       {{"videoPath", root + "/v.mp4"}, {"outputPath", root + "/out/o.mp4"}, {"sourceMs", 2000}, {"targetMs", 3000}}},
  };
  for (const auto& [command, args] : calls) {
    auto got = testing::Call(command, args);
    EXPECT_FALSE(got.ok) << command;
    EXPECT_EQ(got.error, expected) << command;
  }
  // Nothing was prepared for a run that could not happen.
  EXPECT_FALSE(fs::exists(t.path() / "out"));
  EXPECT_FALSE(fs::exists(t.path() / "f.png"));
}

}  // namespace
}  // namespace orva::media
