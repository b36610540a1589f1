/*
 * Checks how raw child output becomes UTF-8 text and how a child process is prepared. Decoding is
 * tried against a table of byte strings and compared with the file and web decoders, and the other
 * tests cover environment overrides, the shell command line and trimming.
 */
#include "cli/cli_output.h"

#include <gtest/gtest.h>

#include "cli/child_support.h"
#include "cli/text_util.h"
#include "files/text_encoding.h"
#include "net/text_charset.h"

namespace orva::cli {
namespace {

TEST(DecodeCliOutputTest, PicksTheDecodingByValidityThenMark) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // Validity is tested before the mark: a marked text that is valid UTF-8 comes back with its
  // mark, while one with a bad byte loses the mark and gets U+FFFD. Literals are split after \xBF
  // because a following a, b or c would be read as part of the hex escape.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain utf-8", "abc", "abc"},
      {"valid utf-8 keeps its mark", "\xEF\xBB\xBF" "abc", "\xEF\xBB\xBF" "abc"},
      {"utf-16 le", std::string("\xFF\xFE\x41\x00\x42\x00", 6), "AB"},
      {"utf-16 be", std::string("\xFE\xFF\x00\x41", 4), "A"},
      {"gb18030", "\xD6\xD0\xCE\xC4", "中文"},
      {"single bad byte", "\xFF", "\xEF\xBF\xBD"},
      {"mark then bad byte", "\xEF\xBB\xBF" "a\xFF", "a\xEF\xBF\xBD"},
      {"utf-16 le odd tail", std::string("\xFF\xFE\x41\x00\x42", 5), "A\xEF\xBF\xBD"},
      {"utf-16 lone surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "\xEF\xBF\xBD" "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCliOutput(c.bytes), c.want) << c.name;
  }
}

// Child output, files and web bodies read GB18030 by one rule: a lone 0x80
// is the euro sign, any other bad byte U+FFFD.
TEST(DecodeCliOutputTest, Gb18030MatchesTheFileAndWebDecoders) {
  // Byte by byte: 80 gives the euro sign, D6 D0 gives 中 and FF gives U+FFFD.
  const std::string bytes = "\x80\xD6\xD0\xFF";
  const std::string want = "€中\xEF\xBF\xBD";
  EXPECT_EQ(DecodeCliOutput(bytes), want);
  EXPECT_EQ(files::DecodeText(bytes), want);
  EXPECT_EQ(net::DecodeWithEncoding(bytes, "gb18030"), want);
  EXPECT_EQ(net::DecodeWithEncoding(bytes, "GBK"), want);
}

TEST(ChildEnvTest, OverridesPythonAndNodeAndKeepsTheHostsLocale) {
  platform::Environment host;
  host.Set("LANG", "");
  host.Set("PYTHONUTF8", "0");
  platform::Environment env = host;
  ApplyChildEnv(env, host);
  EXPECT_EQ(env.Get("PYTHONUTF8"), "1");
  EXPECT_EQ(env.Get("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(env.Get("NODE_DISABLE_COLORS"), "1");
  EXPECT_EQ(env.Get("LANG"), "");  // set (even empty) in the host: left alone
  EXPECT_EQ(env.Get("LC_ALL"), "C.UTF-8");
}

TEST(CmdCommandTest, PassesTheCommandTextUnchanged) {
  auto launch = CmdCommand(R"(echo "a b" 'c')");
  EXPECT_EQ(launch.program, "/bin/sh");
  ASSERT_EQ(launch.args.size(), 2u);
  EXPECT_EQ(launch.args[0], "-c");
  EXPECT_EQ(launch.args[1], R"(echo "a b" 'c')");
}

TEST(TextUtilTest, TrimsAsciiAndPastedBlanks) {
  // E3 80 80 is the ideographic space U+3000 and C2 A0 the no-break space U+00A0.
  EXPECT_EQ(Trim(" \t\xE3\x80\x80id\xC2\xA0 "), "id");
}

}  // namespace
}  // namespace orva::cli
