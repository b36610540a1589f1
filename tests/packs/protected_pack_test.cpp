/*
 * Feeds packs made in memory to the opener and pins which check answers for which damage. The
 * order is file length, magic, signature, length field, decryption, decompression, archive entries
 * and then the manifest. Damage done after sealing stops at the magic or the signature, so tests
 * of the later checks break the content first and seal or sign it afterwards with the fixture's
 * keys. The manifest reader and the entry path check are also called directly.
 */
#include "packs/protected_pack.h"

#include <gtest/gtest.h>

#include <string>

#include "pack_test_support.h"
#include "packs/pack_writer.h"
#include "packs/tar_writer.h"

namespace orva::packs {
namespace {

using testing::ArchiveWith;
using testing::ManifestJson;
using testing::OpenKeys;
using testing::SealArchive;

const PackKind kQv{"PVQV01", "QV"};

class OpenerTest : public ::testing::Test {
 protected:
  // Made fresh for each test, so these tests do not depend on the build's key folder.
  PackSigningKeys keys_ = GeneratePackKeys();

  std::string Seal(const std::string& tar) { return SealArchive(kQv, tar, keys_); }
  // Returns "<ok>" on success, so accepted and refused packs can be compared with the same string
  // expectation.
  std::string ErrorOf(const std::string& pack_bytes) {
    auto r = OpenProtectedPack(kQv, pack_bytes, OpenKeys(keys_));
    return r.ok() ? "<ok>" : r.error();
  }
  std::string ErrorOfTar(const std::string& tar) { return ErrorOf(Seal(tar)); }
  // A pack whose archive is the manifest plus one raw entry.
  std::string ErrorOfEntry(const std::string& path, const std::string& data, char type = '0') {
    TarWriter tar;
    tar.Add(kManifestName, ManifestJson("QV", "1.0.0"));
    tar.Add("SKILL.md", "x");
    tar.Add(path, data, type, type == '0' ? "" : "SKILL.md");
    return ErrorOfTar(tar.Finish());
  }
  std::string Good() { return Seal(ArchiveWith(ManifestJson("QV", "1.2.0"), {{"SKILL.md", "# 技能"}})); }
};

TEST_F(OpenerTest, OpensAValidPack) {
  auto r = OpenProtectedPack(kQv, Good(), OpenKeys(keys_));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->manifest.id, "QV");
  EXPECT_EQ(r->manifest.version, "1.2.0");
  EXPECT_EQ(r->manifest.minAppVersion, "1.0.0");
  // The manifest is parsed and kept apart, so it does not count as a file of the pack.
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files.at("SKILL.md"), "# 技能");
  EXPECT_EQ(r->source, "");
}

TEST_F(OpenerTest, LengthBoundsComeFirst) {
  // The fixed parts take 6 + 12 + 8 + 64 = 90 bytes, so 89 is too short. These bytes have a wrong
  // magic as well, which shows the length is tested first.
  EXPECT_EQ(ErrorOf(std::string(89, 'P')), "QV 包长度非法");
  EXPECT_EQ(ErrorOf(Good().substr(0, 89)), "QV 包长度非法");
  // 128 MiB is 134,217,728 bytes, so this is one too many. The right magic is put in so that the
  // shortened string gets as far as the signature.
  std::string big(134'217'729, '\0');
  big.replace(0, 6, "PVQV01");
  EXPECT_EQ(ErrorOf(big), "QV 包长度非法");
  big.pop_back();  // exactly 128 MiB passes the length test and fails later
  EXPECT_EQ(ErrorOf(big), "QV 包签名无效");
}

TEST_F(OpenerTest, AlteredBytesFailTheMagicOrTheSignature) {
  const std::string good = Good();
  const size_t t = good.size();
  struct Case {
    size_t offset;
    const char* want;
  };
  // The offsets sit at the edges of the parts: 0 and 5 in the magic, 6 and 17 in the 12 bytes
  // after it, 18 in the length field, t - 65 on the last encrypted byte, t - 64 and t - 1 in the
  // signature. A changed length field still reports the signature, which covers it and is tested
  // first.
  const Case cases[] = {{0, "QV 包格式不受支持"}, {5, "QV 包格式不受支持"}, {6, "QV 包签名无效"},
                        {17, "QV 包签名无效"},   {18, "QV 包签名无效"},     {30, "QV 包签名无效"},
                        {t - 65, "QV 包签名无效"}, {t - 64, "QV 包签名无效"}, {t - 1, "QV 包签名无效"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    std::string bad = good;
    bad[c.offset] ^= 0x01;
    EXPECT_EQ(ErrorOf(bad), c.want);
  }
  // Another kind's pack: the magic is tested before the signature.
  EXPECT_EQ(OpenProtectedPack(PackKind{"VLR001", "VLR"}, good, OpenKeys(keys_)).error(),
            "VLR 包格式不受支持");
}

TEST_F(OpenerTest, SignedButInconsistentFilesFailAfterTheSignature) {
  const std::string good = Good();
  // A length field that is not T - 90, signed anew.
  std::string body = good.substr(0, good.size() - 64);
  // The body is the pack without its 64 signature bytes. Signing it again lets the changed length
  // field get past the signature to its own check.
  body[18] ^= 0x01;
  EXPECT_EQ(ErrorOf(SignPackBytes(body, keys_)), "QV 包密文长度不匹配");
  // The right signing key but another content key.
  PackSigningKeys other = keys_;
  // The copy keeps the signing key of keys_, so the signature holds and decryption is the first
  // step to fail.
  other.content[0] ^= 0x01;
  EXPECT_EQ(ErrorOf(SealArchive(kQv, ArchiveWith(ManifestJson("QV", "1"), {{"SKILL.md", "x"}}), other)),
            "QV 包解密失败");
  // A payload too short to hold the cipher's tag.
  std::string empty = std::string("PVQV01") + std::string(12, '\7') + std::string(8, '\0');
  // With the signature added this is 90 bytes, the shortest length allowed, and the zero length
  // field agrees with 90 - 90. Both length tests pass and decryption has to refuse it.
  EXPECT_EQ(ErrorOf(SignPackBytes(empty, keys_)), "QV 包解密失败");
  // A stream that is not zstd: the decompressor's own text, no prefix.
  const std::string not_zstd = SealPack(kQv, "this is not a zstd frame", keys_);
  const std::string err = ErrorOf(not_zstd);
  EXPECT_EQ(err.rfind("QV", 0), std::string::npos) << err;
  EXPECT_NE(err, "<ok>");
}

TEST_F(OpenerTest, DecompressionStopsAtTheLimitPlusOneByte) {
  // A valid small archive padded with zeros after its end marker to exactly
  // the limit is accepted; one byte more is refused.
  std::string tar = ArchiveWith(ManifestJson("QV", "1"), {{"SKILL.md", "x"}});
  // The zeros compress to very little, so the pack stays under the file length bound and the limit
  // on unpacked bytes is tested alone. The archive reader stops at the end marker and ignores the
  // padding.
  tar.resize(kArchiveMaxBytes, '\0');
  auto ok = OpenProtectedPack(kQv, Seal(tar), OpenKeys(keys_));
  EXPECT_TRUE(ok.ok()) << ok.error();
  tar.push_back('\0');
  EXPECT_EQ(ErrorOfTar(tar), "QV 解压内容超过限制");
}

TEST_F(OpenerTest, OnlyRegularFilesUpToTheEntryLimit) {
  // The entry limit is inclusive: exactly kEntryMaxBytes is accepted.
  EXPECT_EQ(ErrorOfEntry("big.bin", std::string(kEntryMaxBytes, 'a')), "<ok>");
  EXPECT_EQ(ErrorOfEntry("big.bin", std::string(kEntryMaxBytes + 1, 'a')), "QV 包含非法文件项");
  // These are directory, symbolic and hard link, devices, FIFO, contiguous file, global pax header
  // and GNU sparse file. The types 'x' and 'L' are left out because the reader takes them as names
  // for the next entry.
  for (char type : {'5', '2', '1', '3', '4', '6', '7', 'g', 'S'}) {
    SCOPED_TRACE(std::string("type ") + type);
    EXPECT_EQ(ErrorOfEntry("thing", "", type), "QV 包含非法文件项");
  }
  // Archives older than the ustar format mark a regular file with a zero type byte.
  EXPECT_EQ(ErrorOfEntry("old-style.md", "x", '\0'), "<ok>");
}

TEST_F(OpenerTest, EntryPaths) {
  for (const char* bad : {"../a.md", "/a.md", "./a.md", "C:a.md", "c:/a.md", "//host/a.md", "a/../b.md", "a/..",
                          "a//c.md", "a/./d.md", "dir/"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOfEntry(bad, "x"), std::string("非法包内路径: ") + bad);
  }
  TarWriter tar;
  // The entry is written with a slash while the archive stores a backslash, so the manifest is
  // matched against the converted path.
  tar.Add(kManifestName, ManifestJson("QV", "1", "a/b.md"));
  tar.Add("a\\b.md", "backslash");
  // A colon is refused only as the second character after a letter, the form of a drive name; here
  // it comes later.
  tar.Add("x/y:z.md", "colon");
  // Chinese characters take three bytes each in UTF-8, so the name passes 100 bytes with far fewer
  // characters.
  tar.Add("references/4-视觉部/图片组/一个很长的中文文件名用来超过旧格式的一百字节名字字段限制看看会怎样呢/SKILL.md", "long");
  auto r = OpenProtectedPack(kQv, Seal(tar.Finish()), OpenKeys(keys_));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->files.at("a/b.md"), "backslash");
  EXPECT_EQ(r->files.count("x/y:z.md"), 1u);
  EXPECT_EQ(r->files.at("references/4-视觉部/图片组/一个很长的中文文件名用来超过旧格式的一百字节名字字段限制看看会怎样呢/SKILL.md"), "long");
}

TEST_F(OpenerTest, RepeatedPathsAndManifests) {
  TarWriter dup;
  dup.Add(kManifestName, ManifestJson("QV", "1", "a/b.md"));
  dup.Add("a\\b.md", "1");
  dup.Add("a/b.md", "2");
  // Both names become a/b.md. Repeats are looked for after the conversion, and the message gives
  // the converted form.
  EXPECT_EQ(ErrorOfTar(dup.Finish()), "QV 包含重复路径: a/b.md");

  TarWriter two;
  two.Add(kManifestName, ManifestJson("QV", "1.0.0"));
  two.Add("SKILL.md", "x");
  two.Add(kManifestName, ManifestJson("QV", "2.0.0"));
  auto r = OpenProtectedPack(kQv, Seal(two.Finish()), OpenKeys(keys_));
  ASSERT_TRUE(r.ok()) << r.error();
  // A second manifest is not a repeated path: the later one replaces the earlier.
  EXPECT_EQ(r->manifest.version, "2.0.0");
  EXPECT_EQ(r->files.count(kManifestName), 0u);
}

TEST_F(OpenerTest, ManifestMustBePresentAndConsistent) {
  EXPECT_EQ(ErrorOfTar(TarWriter().Finish()), "QV 包缺少 manifest");
  TarWriter nested;
  // The manifest is recognised at the archive root alone; in a subfolder the same name is an
  // ordinary file.
  nested.Add("x/.qv-manifest.json", ManifestJson("QV", "1"));
  nested.Add("SKILL.md", "x");
  EXPECT_EQ(ErrorOfTar(nested.Finish()), "QV 包缺少 manifest");

  const std::string files_msg = "QV manifest 与文件索引不一致";
  auto with = [&](const std::string& manifest) {
    return ErrorOfTar(ArchiveWith(manifest, {{"SKILL.md", "x"}, {"dir/a.md", "y"}}));
  };
  // The id is compared with its case. The next two entries fail because neither the manifest
  // itself nor a folder is in the file index.
  EXPECT_EQ(with(ManifestJson("qv", "1")), files_msg);
  EXPECT_EQ(with(ManifestJson("QV", "1", ".qv-manifest.json")), files_msg);
  EXPECT_EQ(with(ManifestJson("QV", "1", "dir")), files_msg);
  EXPECT_EQ(with(R"({"id":"QV","displayName":"d","version":"1","minAppVersion":"","entry":"SKILL.md"})"),
            files_msg);
  // An empty displayName and version are accepted and unknown fields are ignored, whereas the
  // empty minAppVersion above is refused.
  EXPECT_EQ(with(R"({"id":"QV","displayName":"","version":"","minAppVersion":"1","entry":"SKILL.md","extra":[1]})"),
            "<ok>");
}

TEST(CoreManifestTest, StrictReader) {
  struct Case {
    const char* text;
    const char* want;  // "" when accepted
  };
  // A repeated manifest field is refused, but the repeated k inside the unknown field x is let
  // through.
  const Case cases[] = {
      {R"({"id":"QV","displayName":"d","version":"1","minAppVersion":"1"})",
       "missing field `entry` in manifest"},
      {R"({"id":"QV","displayName":"d","version":"1","minAppVersion":"1","entry":5})",
       "invalid type: number, expected a string for field `entry`"},
      {R"({"id":"QV","id":"QV","displayName":"d","version":"1","minAppVersion":"1","entry":"a"})",
       "duplicate field `id` in manifest"},
      {R"(["QV"])", "invalid type: array, expected a manifest object"},
      {R"({"id":"QV","displayName":"d","version":"1","minAppVersion":"1","entry":"a","x":{"k":1,"k":2}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ReadCoreManifest(c.text);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want);
  }
  // Anything but white space after the object is the JSON reader's error.
  auto trailing = ReadCoreManifest(R"({"id":"QV","displayName":"d","version":"1","minAppVersion":"1","entry":"a"} x)");
  ASSERT_FALSE(trailing.ok());
  EXPECT_NE(trailing.error().find("parse error"), std::string::npos) << trailing.error();
  EXPECT_TRUE(ReadCoreManifest("{\"id\":\"QV\",\"displayName\":\"d\",\"version\":\"1\",\"minAppVersion\":\"1\",\"entry\":\"a\"}\n\t ").ok());
}

TEST_F(OpenerTest, TarReaderErrorsPassThroughWithoutPrefix) {
  std::string tar = ArchiveWith(ManifestJson("QV", "1"), {{"SKILL.md", "x"}});
  std::string damaged = tar;
  // The manifest header fills block 0 and its padded data block 1, so the second header starts at
  // 1024. Byte 10 lies behind the 8 letters of SKILL.md, in the zero padding, which the checksum
  // covers too.
  damaged[512 * 2 + 10] ^= 0x20;  // a byte of the second entry's header name
  EXPECT_EQ(ErrorOfTar(damaged), "tar header checksum mismatch at offset 1024");

  // Leaves 100 of the 512 bytes of the second header.
  std::string truncated = tar.substr(0, 512 * 2 + 100);
  EXPECT_EQ(ErrorOfTar(truncated), "truncated tar header at offset 1024");

  TarWriter cut;
  cut.Add(kManifestName, ManifestJson("QV", "1"));
  std::string cut_tar = cut.Finish();
  cut_tar.resize(512 + 10);  // the manifest's data ends early
  // The offset is where the data starts, right after the 512 byte header, not where it breaks off.
  EXPECT_EQ(ErrorOfTar(cut_tar), "truncated tar entry data at offset 512");

  TarWriter latin;
  latin.Add(kManifestName, ManifestJson("QV", "1"));
  // E9 opens a three-byte UTF-8 sequence, and the dot after it cannot continue one.
  latin.Add("caf\xe9.md", "x");
  EXPECT_EQ(ErrorOfTar(latin.Finish()), "tar entry path is not valid UTF-8 at offset 2048");
}

TEST_F(OpenerTest, GnuLongNamesAndPaxHeadersNameTheNextEntry) {
  TarWriter tar;
  tar.Add(kManifestName, ManifestJson("QV", "1"));
  // An 'L' record holds the name with a closing zero byte, which must not end up in the path. At
  // 132 characters it would not fit the 100 byte name field.
  tar.AddRecord('L', std::string("gnu/long/") + std::string(120, 'n') + ".md" + '\0');
  tar.Add("short", "from L");
  // The leading number counts the whole record, itself and the line break included: 2 + 1 + 12 =
  // 15, where 12 is path=pax.md and the line break.
  tar.AddRecord('x', "15 path=pax.md\n");
  tar.Add("ignored", "from x");
  // A name record applies to the one entry after it. This entry keeps its own name, which the
  // manifest needs as its entry.
  tar.Add("SKILL.md", "x");
  auto r = OpenProtectedPack(kQv, Seal(tar.Finish()), OpenKeys(keys_));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->files.at("gnu/long/" + std::string(120, 'n') + ".md"), "from L");
  EXPECT_EQ(r->files.at("pax.md"), "from x");
  EXPECT_EQ(r->files.count("short"), 0u);

  TarWriter bad;
  bad.Add(kManifestName, ManifestJson("QV", "1"));
  // The record claims 99 bytes but has 10.
  bad.AddRecord('x', "99 path=x\n");
  bad.Add("SKILL.md", "x");
  EXPECT_EQ(ErrorOfTar(bad.Finish()), "invalid pax extended header");
}

TEST(PackEntryPathTest, Table) {
  struct Case {
    const char* path;
    bool ok;
  };
  // Dots are refused only as a whole segment, so ..a/b and .hidden pass. A colon counts as a drive
  // only after a single leading letter, so 1:b and ab:c pass. Empty segments are refused at the
  // start, in the middle and at the end.
  const Case cases[] = {{"", false},       {"a", true},        {"A:", false},      {"z:b", false},
                        {"1:b", true},     {"a:b", false},     {"ab:c", true},     {"/", false},
                        {"a/", false},     {"a/./b", false},   {"./a", false},     {"a/..", false},
                        {"..a/b", true},   {"a//b", false},    {".hidden", true},  {"a/.", false},
                        {"a/b.c/d", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Status st = CheckPackEntryPath(c.path);
    EXPECT_EQ(st.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(st.error(), std::string("非法包内路径: ") + c.path);
    }
  }
  // The length is given because a plain literal would end at the zero byte and leave just "a", a
  // valid path. The message must carry all three bytes.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(CheckPackEntryPath(with_nul).error(), "非法包内路径: " + with_nul);
}

}  // namespace
}  // namespace orva::packs
