/*
 * Checks UTF-8 validation, the error text for malformed input and trimming of Unicode white space,
 * using byte strings written out by hand.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orva::base {
namespace {

TEST(IsValidUtf8, RefusesMalformedSequences) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xe4\xb8\xad\xf0\x9f\x98\x80"));
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe4\xb8"));          // truncated
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

TEST(Utf8Test, ErrorsNameTheByteIndex) {
  EXPECT_EQ(Utf8Error("abc漫"), "");
  // 0xE9 opens a three-byte sequence, but "t" cannot continue it. Bytes 0 to 7 are valid, so the
  // index is 8, and the later 0xE9 goes unreported.
  EXPECT_EQ(Utf8Error("abcdefgh\xe9t\xe9"), "invalid utf-8 sequence from index 8");
  // The input ends after two of three bytes. The index names where that sequence starts.
  EXPECT_EQ(Utf8Error("ab\xe6\xbc"), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(Utf8Error("\xed\xa0\x80"), "invalid utf-8 sequence from index 0");  // a surrogate
  EXPECT_EQ(Utf8Error("\xc0\xaf"), "invalid utf-8 sequence from index 0");      // overlong
  EXPECT_EQ(Utf8Error("\xf4\x90\x80\x80"), "invalid utf-8 sequence from index 0");  // above U+10FFFF
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(std::string(TrimWhiteSpace(" \t\u3000a b\u00A0\n")), "a b");
  EXPECT_EQ(std::string(TrimWhiteSpace("\u2003")), "");
}

}  // namespace
}  // namespace orva::base
