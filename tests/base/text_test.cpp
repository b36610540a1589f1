/*
 * Checks the ASCII comparison, prefix, suffix and trimming helpers and the path splitter with
 * literal inputs. The calls share no state, so their order does not matter.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/path_segments.h"

namespace orva::base {
namespace {

TEST(AsciiText, ComparesAndLowerCasesOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Content-Type", "content-type"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("content-typ", "content-type"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not ASCII
  EXPECT_TRUE(StartsWithIgnoreAsciiCase("HTTPS://x", "https://"));
  // A text shorter than the prefix is a plain mismatch.
  EXPECT_FALSE(StartsWithIgnoreAsciiCase("http", "https://"));
  EXPECT_EQ(LowerAscii("MiXed-\xC3\x84"), "mixed-\xC3\x84");
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_FALSE(StartsWith("ab", "abc"));
  EXPECT_TRUE(EndsWith("a.tar.gz", ".gz"));
  EXPECT_FALSE(EndsWith("gz", ".gz"));
}

TEST(AsciiText, TrimsOnlyTheGivenBlanks) {
  EXPECT_EQ(TrimAscii(" \tvalue\t ", kSpaceTab), "value");
  // The set passed in decides what goes: CR and LF are not in kSpaceTab, so they stay.
  EXPECT_EQ(TrimAscii("\r\nvalue\r\n", kSpaceTab), "\r\nvalue\r\n");
  EXPECT_EQ(TrimAscii("\r\n value \r\n", kHttpWhiteSpace), "value");
  EXPECT_EQ(TrimAscii("\v\fx\v", kAsciiWhiteSpace), "x");
  EXPECT_EQ(TrimAscii(" \t ", kSpaceTab), "");
}

TEST(PathSegments, SplitsAtBothSeparatorsKeepingEmptyNames) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitPathSegments(""), V({""}));
  EXPECT_EQ(SplitPathSegments("a/b\\c"), V({"a", "b", "c"}));
  // Three separators give four names, empty ones included.
  EXPECT_EQ(SplitPathSegments("/a//"), V({"", "a", "", ""}));
  // The colon is enough; no separator has to follow.
  EXPECT_TRUE(StartsWithDriveLetter("C:"));
  EXPECT_TRUE(StartsWithDriveLetter("z:\\x"));
  EXPECT_FALSE(StartsWithDriveLetter("1:"));
  EXPECT_FALSE(StartsWithDriveLetter("C"));
}

}  // namespace
}  // namespace orva::base
