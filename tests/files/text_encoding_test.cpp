/*
 * Checks how text files are recognised, read and written back, using raw byte tables so that each
 * encoding is pinned byte for byte. DetectTextEncoding picks an encoding from a leading mark or
 * from the share of valid UTF-8, DecodeText turns the bytes into UTF-8, and EncodeTextForPath
 * chooses the output encoding from the file on disk and the extension. Byte strings are compared
 * or reported through Hex, so a failure shows the bytes themselves.
 */
#include "files/text_encoding.h"

#include <gtest/gtest.h>

#include "files_test_util.h"
#include "base/utf8.h"

namespace orva::files {
namespace {

using testing::Hex;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

const std::string kZhongWenGb("\xD6\xD0\xCE\xC4");  // "中文" in GB18030
const std::string kZhongWen = "中文";

TEST(TextEncodingTest, DetectsMarksUtf8AndTheEightyPercentRule) {
  struct Case {
    std::string bytes;
    TextEncoding want;
  };
  const Case cases[] = {
      {"", TextEncoding::kUtf8},
      {"\xEF\xBB\xBF", TextEncoding::kUtf8Bom},
      {"\xFF\xFE", TextEncoding::kUtf16LeBom},
      {"\xFE\xFF\x00\x41", TextEncoding::kUtf16BeBom},
      {"plain 中文", TextEncoding::kUtf8},
      {"12345678\xC0\xAF", TextEncoding::kUtf8},     // 8/10 valid: an overlong pair counts nothing
      {"1234567\xC0\xAF\xFF", TextEncoding::kGb18030},  // 7/10
      {"\xED\xA0\x80", TextEncoding::kGb18030},        // an encoded surrogate is not UTF-8
      {"\xF4\x90\x80\x80", TextEncoding::kGb18030},    // above U+10FFFF
      {kZhongWenGb, TextEncoding::kGb18030},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectTextEncoding(c.bytes), c.want) << Hex(c.bytes);
  }
}

TEST(TextEncodingTest, DecodesEveryEncoding) {
  struct Case {
    std::string bytes, text;
  };
  // In the surrogate pair case the units D83D and DE00 join as 0x10000 + (0x3D << 10) + 0x200 =
  // U+1F600. The "abcdefgh" case has 9 valid bytes out of 11, about 82 percent, so it is still
  // read as UTF-8 and the cut sequence becomes a single replacement character.
  const Case cases[] = {
      {"", ""},
      {"\xFF\xFE", ""},
      {"\xFF\xFE\x41", ""},  // the odd byte is ignored
      {"\xEF\xBB\xBFx", "x"},
      {std::string("\xFF\xFE\x2D\x4E\x3D\xD8\x00\xDE", 8), "中\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\x4E\x2D\xD8\x3D", 6), "中\xEF\xBF\xBD"},  // unpaired surrogate
      {"12345678\xC0\xAF", "12345678\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"abcdefgh\xE2\x82z", "abcdefgh\xEF\xBF\xBDz"},  // one U+FFFD per maximal subpart
      {kZhongWenGb, kZhongWen},
      {"ab" + kZhongWenGb, "ab" + kZhongWen},
      {"\x80\xFF" + kZhongWenGb, "€\xEF\xBF\xBD" + kZhongWen},  // a lone 0x80 is the euro sign
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeText(c.bytes), c.text) << Hex(c.bytes);
  }
}

TEST(TextEncodingTest, ExtensionsIgnoreAsciiCase) {
  struct Case {
    const char* path;
    const char* ext;
  };
  const Case cases[] = {{"/a/notes.MD", "md"}, {"/a/.env", ""},  {"/a/..", ""},     {"/a/b.tar.GZ", "gz"},
                        {"/a/dir/", ""},       {"/a/noext", ""}, {"rel.Markdown", "markdown"}};
  for (const auto& c : cases) EXPECT_EQ(PathExtensionLower(c.path), c.ext) << c.path;
}

TEST(TextEncodingTest, WritingKeepsTheFileEncodingOrFollowsTheExtension) {
  TempDir t;
  auto at = [&](const char* name) { return t.path() / name; };
  // The explicit length keeps the trailing zero byte, which a plain literal would lose at its
  // terminator.
  WriteAll(at("config.json"), std::string("\xFF\xFE\x41\x00", 4));
  WriteAll(at("setup.PS1"), std::string("\xFF\xFE\x41\x00", 4));
  WriteAll(at("zh.txt"), kZhongWenGb);
  WriteAll(at("plain.md"), "old");
  WriteAll(at("be.txt"), std::string("\xFE\xFF\x00\x41", 4));
  WriteAll(at("empty.json"), "");
  struct Case {
    const char* name;
    std::string text, bytes;
  };
  // A marked UTF-16 or a GB18030 file keeps its encoding, except that the .PS1 file changes from
  // UTF-16 to marked UTF-8. New, empty or plain UTF-8 files go by extension: md, txt and tsv gain
  // the EF BB BF mark, json gets none.
  const Case cases[] = {
      {"new.MD", "x", "\xEF\xBB\xBFx"},
      {"a.txt", "x", "\xEF\xBB\xBFx"},
      {"t.tsv", "x", "\xEF\xBB\xBFx"},
      {"data.json", "x", "x"},
      {"empty.json", "x", "x"},
      {"setup.PS1", "x", "\xEF\xBB\xBFx"},
      {"config.json", "x", std::string("\xFF\xFEx\0", 4)},
      {"be.txt", "中", "\xFE\xFF\x4E\x2D"},
      {"zh.txt", "中文", kZhongWenGb},
      {"plain.md", "x", "\xEF\xBB\xBFx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Str(EncodeTextForPath(at(c.name), c.text))), Hex(c.bytes)) << c.name;
  }
}

TEST(TextEncodingTest, Gb18030RoundTripsAndEscapesWhatItCannotEncode) {
  const std::string text = "混合 text 😀 ß";
  // The result carries no encoding label, so DecodeText has to recognise GB18030 from the bytes
  // alone. In the escape case below, 0xE5E5 is 58853 in decimal.
  std::vector<uint8_t> bytes = EncodeText(TextEncoding::kGb18030, text);
  EXPECT_EQ(DecodeText(bytes), text);
  // U+E5E5 has no gb18030 encoding on the web: a numeric reference.
  EXPECT_EQ(Str(EncodeText(TextEncoding::kGb18030, "a\xEE\x97\xA5z")), "a&#58853;z");
}

}  // namespace
}  // namespace orva::files
