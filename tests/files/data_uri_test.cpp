/*
 * Checks data URI decoding, the base64 helpers beneath it and the choice of a media type from
 * leading bytes and extension. The tests are mostly tables of input and expected result, and the
 * error texts are compared in full, so any change of wording or offset shows up.
 */
#include "files/data_uri.h"

#include <gtest/gtest.h>

#include "files_test_util.h"
#include "base/base64.h"

namespace orva::files {
namespace {

using testing::Hex;

TEST(DataUriTest, DecodesBase64AndPercentPayloads) {
  struct Case {
    const char* uri;
    std::string bytes;
  };
  // The first comma ends the header and later ones belong to the payload. Without the base64
  // marker the payload is percent-decoded: %41 becomes "A", while "+", "%zz" and a cut-off "%2"
  // stay as they are.
  const Case cases[] = {
      {"data:video/mp4;base64,QUJD", "ABC"},
      {"data:text/plain,a%20b%2", "a b%2"},
      {"x,y", "y"},
      {"data:;BASE64,QUJD", "QUJD"},  // the marker is case-sensitive
      {"data:a;base64;x=1,QQ==", "A"},  // ";base64" anywhere in the header
      {"data:,a+b%zz%41,c", "a+b%zzA,c"},
      {"data:;base64,", ""},
  };
  for (const auto& c : cases) {
    auto r = DecodeDataUri(c.uri);
    ASSERT_TRUE(r.ok()) << c.uri << ": " << r.error();
    EXPECT_EQ(Hex(*r), Hex(c.bytes)) << c.uri;
  }
}

TEST(DataUriTest, RefusesMalformedInput) {
  struct Case {
    const char* uri;
    const char* error;
  };
  // Length is checked before symbols, so "QU JD" is reported for its 5 characters and not for the
  // space. In "QR==" the R is 17, binary 010001; one output byte uses only its top two bits, and
  // the other four must be zero.
  const Case cases[] = {
      {"abc", "非法 data URI（缺少逗号分隔符）"},
      {"data:;base64,QUJ", "base64 解码失败: Invalid input length 3 (not a multiple of 4)"},
      {"data:;base64,QUJ!", "base64 解码失败: Invalid symbol 33, offset 3."},
      {"data:;base64,QU JD", "base64 解码失败: Invalid input length 5 (not a multiple of 4)"},
      {"data:;base64,QR==", "base64 解码失败: Invalid last symbol 82, offset 1."},
      {"data:;base64,QUI=QUJD", "base64 解码失败: Invalid symbol 61, offset 3."},
      {"data:;base64,====", "base64 解码失败: Invalid symbol 61, offset 0."},
  };
  for (const auto& c : cases) {
    auto r = DecodeDataUri(c.uri);
    ASSERT_FALSE(r.ok()) << c.uri;
    EXPECT_EQ(r.error(), c.error) << c.uri;
  }
}

TEST(DataUriTest, Base64EncodesWithPadding) {
  EXPECT_EQ(base::Base64Encode(""), "");
  EXPECT_EQ(base::Base64Encode("A"), "QQ==");
  // FB FF splits into the six-bit groups 62, 63 and 60, which are "+", "/" and "8", so both
  // special symbols are covered.
  EXPECT_EQ(base::Base64Encode("\xFB\xFF"), "+/8=");
  EXPECT_EQ(*base::Base64DecodeStrict("+/8="), "\xFB\xFF");
}

TEST(DataUriTest, SniffsMediaBySignatureThenExtension) {
  // The explicit length keeps the leading zero bytes and cuts the text after "isom". The literal
  // is split because \x18 would otherwise take in the "f" as another hex digit.
  const std::string ftyp("\0\0\0\x18" "ftypisom\0\0", 12);
  struct Case {
    std::string bytes;
    const char* ext;
    const char* mime;
  };
  // A known signature beats the extension, but for ftyp the extension still decides between audio
  // and video. RIFF alone is not enough: without "WAVE" at offset 8 the extension decides.
  const Case cases[] = {
      {ftyp, "mp3", "audio/mp4"},
      {ftyp, "mov", "video/mp4"},
      {"ID3\x04", "mp4", "audio/mpeg"},
      {"\x1A\x45\xDF\xA3", "mkv", "video/webm"},
      {"\xFF\xFB\x90", "wav", "audio/mpeg"},
      {"OggS", "mp4", "audio/ogg"},
      {std::string("RIFF\0\0\0\0WAVE", 12), "mp4", "audio/wav"},
      {std::string("RIFF\0\0\0\0AVI ", 12), "mp4", "video/mp4"},
      {"fLaC", "mp4", "audio/flac"},
      {"abc", "mov", "video/quicktime"},
      {"abc", "opus", "audio/ogg"},
      {"abc", "m4v", "video/mp4"},
      {"\xFF", "aac", "audio/aac"},  // too short for a frame sync
  };
  for (const auto& c : cases) EXPECT_EQ(MediaMimeSniff(c.bytes, c.ext), c.mime) << Hex(c.bytes) << " " << c.ext;
}

}  // namespace
}  // namespace orva::files
