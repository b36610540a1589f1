// Charset labels, MIME charset parameters and body decoding.
#include "net/text_charset.h"

#include <gtest/gtest.h>

namespace orva::net {
namespace {

TEST(TextCharsetTest, LabelsFollowTheWebTable) {
  struct Case {
    const char* label;
    std::optional<std::string> encoding;
  } cases[] = {
      {"gbk", "GBK"},          {"GB2312", "GBK"},      {" x-gbk\t", "GBK"},     {"latin1", "windows-1252"},
      {"US-ASCII", "windows-1252"}, {"utf8", "UTF-8"}, {"unicode", "UTF-16LE"}, {"sjis", "Shift_JIS"},
      {"hz-gb-2312", "replacement"}, {"big5-hkscs", "Big5"}, {"utf-7", std::nullopt}, {"", std::nullopt},
      {"gbk2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodingForLabel(c.label), c.encoding) << c.label;
}

TEST(TextCharsetTest, CharsetParameterOfMimeTypes) {
  struct Case {
    const char* type;
    std::optional<std::string> charset;
  } cases[] = {
      {"text/html; charset=gbk", "gbk"},
      {"text/html;CHARSET=\"GBK\"", "GBK"},
      {"text/html; charset=\"g\\bk\"; q=1", "gbk"},
      {"text/html; foo=bar; charset=utf-8; charset=gbk", "utf-8"},  // the first wins
      {"text/html; charset=", std::nullopt},
      {"text/html", std::nullopt},
      {"texthtml; charset=gbk", std::nullopt},  // not a MIME type
      {"text/ht ml; charset=gbk", std::nullopt},
      {"  text/plain ;charset=koi8-r  ", "koi8-r"},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeCharsetParameter(c.type), c.charset) << c.type;
  EXPECT_EQ(EncodingOfContentType("text/html; charset=nonsense"), "UTF-8");
  EXPECT_EQ(EncodingOfContentType("text/html; charset=gb2312"), "GBK");
  EXPECT_EQ(EncodingOfContentType("text/html; name=caf\xc3\xa9; charset=gbk"), "UTF-8");  // not visible ASCII
  EXPECT_EQ(EncodingOfContentType(std::nullopt), "UTF-8");
}

TEST(TextCharsetTest, DecodesByEncodingWithMarksFirst) {
  const std::string gbk_zhong = "\xD6\xD0";  // 中 in GBK
  EXPECT_EQ(DecodeBodyText(gbk_zhong, "text/plain; charset=gbk"), "中");
  EXPECT_EQ(DecodeBodyText(gbk_zhong, "text/plain"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // UTF-8 with U+FFFD
  // A mark overrides the declared charset and is removed.
  EXPECT_EQ(DecodeBodyText("\xEF\xBB\xBFok", "text/plain; charset=gbk"), "ok");
  EXPECT_EQ(DecodeBodyText(std::string("\xFF\xFE\x2D\x4E", 4), "text/plain; charset=gbk"), "中");
  EXPECT_EQ(DecodeBodyText(std::string("\xFE\xFF\x4E\x2D", 4), std::nullopt), "中");
  // Malformed input is replaced, also in legacy encodings.
  EXPECT_EQ(DecodeWithEncoding("a\xFF", "GBK"), "a\xEF\xBF\xBD");
  EXPECT_EQ(DecodeWithEncoding("\xE9t\xE9", "windows-1252"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(DecodeWithEncoding("\xC1\xEE\xE2", "windows-1251"), "Бов");
  EXPECT_EQ(DecodeWithEncoding("abc", "replacement"), "\xEF\xBF\xBD");
  EXPECT_EQ(DecodeWithEncoding("a\x80", "x-user-defined"), "a\xEF\x9E\x80");  // U+F780
}

}  // namespace
}  // namespace orva::net
