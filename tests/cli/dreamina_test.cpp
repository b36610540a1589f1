// The Dreamina support commands through the real command table.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "cli/cli_test_support.h"
#include "cli/dreamina.h"

namespace orva::cli {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::Dirs;
using testing::Host;
using testing::ReadFile;
using testing::WriteFile;

// The length that sodium reports includes a closing zero byte, which is removed at the end.
std::string B64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

TEST(DreaminaStageRefTest, SameBytesGiveOneContentNamedFile) {
  Host host;
  // FF D8 FF is how a JPEG starts; the call gives no media kind, so these bytes must lead to the
  // .jpg ending.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
  Answer first = host.Call("dreamina_stage_ref", {{"base64", " " + B64(jpeg) + "\n"}, {"mediaKind", nullptr}});
  ASSERT_TRUE(first.ok) << first.error;
  fs::path path = first.value.get<std::string>();
  EXPECT_EQ(path.parent_path(), Dirs().data / "dreamina_refs");
  EXPECT_EQ(path.filename().string().substr(0, 4), "ref_");
  EXPECT_EQ(path.extension(), ".jpg");
  // The stem is "ref_" plus 64 characters, 68 in all. They depend on the content, which is why a
  // second staging finds the same file.
  EXPECT_EQ(path.stem().string().size(), 4u + 64u);
  EXPECT_EQ(ReadFile(path), jpeg);
  // The second staging reuses the file untouched.
  auto written = fs::last_write_time(path);
  // Moves the file time back an hour, so that a rewrite by the second call would show as a newer
  // time.
  fs::last_write_time(path, written - std::chrono::hours(1));
  // Leaves out the blanks and names a different kind; neither may change the resulting path.
  Answer second = host.Call("dreamina_stage_ref", {{"base64", B64(jpeg)}, {"mediaKind", "sticker"}});
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(fs::last_write_time(path), written - std::chrono::hours(1));
}

TEST(DreaminaStageRefTest, RefusesBadBase64) {
  Host host;
  struct Case {
    const char* input;
    const char* want;
  };
  // The texts name the symbol by its byte value: 33 is "!" and 74 is "J". In "QUJ=" the J is a
  // legal letter, but as the last one before the padding it carries leftover bits that are not
  // zero.
  const Case cases[] = {
      {"QUJ!", "参考素材 base64 解码失败：Invalid symbol 33, offset 3."},
      {"QUJDRA", "参考素材 base64 解码失败：Invalid input length 6 (not a multiple of 4)"},
      {"QUJ=", "参考素材 base64 解码失败：Invalid last symbol 74, offset 2."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.Call("dreamina_stage_ref", {{"base64", c.input}, {"mediaKind", "image"}}).error, c.want) << c.input;
  }
}

TEST(DreaminaStageRefTest, ExtensionFollowsKindAndLeadingBytes) {
  struct Case {
    const char* kind;
    std::string bytes;
    const char* want;
  };
  // Needs the explicit length of 12, since the zero bytes would otherwise end the string after
  // "RIFF".
  const std::string riff_webp = std::string("RIFF\0\0\0\0WEBP", 12);
  // Kind picks the family and the leading bytes the member, with png, mp4 and mp3 as fallbacks for
  // unknown or short input. RIFF alone decides nothing: bytes 8 to 11 must read WEBP or WAVE. A
  // video with "ftyp" at offset 4 is mp4 even when it starts with the WebM bytes, and a sticker is
  // treated like an image.
  const Case cases[] = {
      {"image", "\xFF\xD8\xFF", "jpg"},
      {"image", riff_webp, "webp"},
      {"image", std::string("RIFF\0\0\0\0WAVE", 12), "png"},
      {"image", "\x89PNG\r\n\x1A\n", "png"},
      {"sticker", "\xFF\xD8\xFF\xDB", "jpg"},
      {"video", std::string("\x1A\x45\xDF\xA3", 4) + std::string(6, '\0'), "webm"},
      {"video", std::string("\x1A\x45\xDF\xA3", 4) + "ftyp" + std::string(12, '\0'), "mp4"},
      {"video", std::string("\0\0\0\x18" "ftypisom", 12), "mp4"},
      {"video", "\x1A\x45", "mp4"},
      {"audio", "\xFF\xFB\x90", "mp3"},
      {"audio", "OggS\0\0", "ogg"},
      {"audio", std::string("RIFF\0\0\0\0WAVE", 12), "wav"},
      {"audio", "fLaC\0\0", "flac"},
      {"audio", "ab", "mp3"},
      {"audio", "abc", "mp3"},
      {"audio", "ID3\x04", "mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StagedRefExtension(c.bytes, c.kind), c.want) << c.kind << " " << c.bytes.size() << " bytes";
  }
}

TEST(DreaminaArtifactTest, EnsureDirPrunesFilesOlderThanSevenDays) {
  Host host;
  fs::path dir = Dirs().data / "dreamina_artifacts";
  WriteFile(dir / "old.mp4", "o");
  WriteFile(dir / "recent.mp4", "r");
  fs::create_directories(dir / "sub");
  auto now = fs::file_time_type::clock::now();
  // Seven days are 7 x 86,400 = 604,800 seconds, so this file is one second past the limit.
  fs::last_write_time(dir / "old.mp4", now - std::chrono::seconds(604801));
  fs::last_write_time(dir / "recent.mp4", now - std::chrono::hours(24 * 6));
  // The subfolder is far older than the limit but must stay, since pruning applies to files.
  fs::last_write_time(dir / "sub", now - std::chrono::hours(24 * 30));
  Answer a = host.Call("dreamina_ensure_artifact_dir", Json::object());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, dir.string());
  EXPECT_FALSE(fs::exists(dir / "old.mp4"));
  EXPECT_TRUE(fs::exists(dir / "recent.mp4"));
  EXPECT_TRUE(fs::exists(dir / "sub"));
}

TEST(DreaminaArtifactTest, ReadsMediaOnlyInsideTheClientsFolders) {
  Host host;
  WriteFile(Dirs().tmp / "result.png", "png bytes");
  // The upper-case ending checks that the media type test ignores case.
  WriteFile(Dirs().data / "dreamina_artifacts" / "clip.MP4", "mp4");
  WriteFile(Dirs().home / "secret.png", "not yours");
  WriteFile(Dirs().data / "notes.txt", "text");
  // Creating a symlink fails if the name exists, so a link from an earlier run is removed first.
  fs::remove(Dirs().tmp / "link.png");
  // The link lies in an allowed folder but leads out of it; the read must be judged by the target,
  // not by the link's own path.
  fs::create_symlink(Dirs().home / "secret.png", Dirs().tmp / "link.png");
  struct Case {
    fs::path path;
    bool ok;
    std::string want;
  };
  // Each refusal has its own text: a place outside the folders, a missing file, and a file inside
  // them that is no media type.
  const Case cases[] = {
      {Dirs().tmp / "result.png", true, B64("png bytes")},
      {Dirs().data / "dreamina_artifacts" / "clip.MP4", true, B64("mp4")},
      {Dirs().home / "secret.png", false, "拒绝读取即梦运行目录之外的文件"},
      {Dirs().tmp / "link.png", false, "拒绝读取即梦运行目录之外的文件"},
      {Dirs().tmp / "missing.png", false, "即梦产物文件不存在：" + (Dirs().tmp / "missing.png").string()},
      {Dirs().data / "notes.txt", false, "拒绝读取非媒体类型的即梦产物文件"},
  };
  for (const auto& c : cases) {
    Answer a = host.Call("dreamina_read_artifact_base64", {{"path", c.path.string()}});
    EXPECT_EQ(a.ok, c.ok) << c.path;
    EXPECT_EQ(c.ok ? a.value.get<std::string>() : a.error, c.want) << c.path;
  }
}

TEST(DreaminaClientTest, ResolveVersionAndUninstall) {
  Host host;
  fs::path data = Dirs().home / ".dreamina_cli";
  fs::path exe = Dirs().home / "bin" / "dreamina";
  // With no version file the answer is an empty string, not an error.
  EXPECT_EQ(host.Call("dreamina_local_version", Json::object()).value, "");
  EXPECT_EQ(host.Call("dreamina_resolve", {{"exePath", nullptr}}).error,
            "未找到 dreamina 可执行文件，请先点「安装」按官方脚本安装即梦 CLI");
  // Having nothing to remove is a normal answer too, whereas resolving a missing client above is
  // an error.
  EXPECT_EQ(host.Call("dreamina_uninstall", {{"exePath", nullptr}}).value, "未发现已安装的即梦 CLI");

  WriteFile(exe, "#!/bin/sh\n");
  WriteFile(data / "version.json", "{\"version\":\"1.2.3\"}");
  // A given path that is no file is passed over for the next candidate.
  EXPECT_EQ(host.Call("dreamina_resolve", {{"exePath", Dirs().home.string()}}).value, exe.string());
  // A given path that is a file wins over the installed client, once the blanks around it are
  // trimmed.
  EXPECT_EQ(host.Call("dreamina_resolve", {{"exePath", " " + Dirs().fake.string() + " "}}).value, Dirs().fake.string());
  EXPECT_EQ(host.Call("dreamina_local_version", Json::object()).value, "{\"version\":\"1.2.3\"}");

  // A path to some other file of the user is never what the uninstall deletes.
  fs::path other = Dirs().home / "thesis.doc";
  WriteFile(other, "keep me");
  Answer u = host.Call("dreamina_uninstall", {{"exePath", other.string()}});
  // The text lists what was deleted, program first and then the data folder, joined by the Chinese
  // enumeration comma.
  EXPECT_EQ(u.value, "已卸载即梦 CLI，删除：" + exe.string() + "、" + data.string());
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_FALSE(fs::exists(data));
}

TEST(DreaminaClientTest, ResolveFallsBackToPath) {
  Host host;
  // This folder is first on PATH, and the test home holds no client, so the search has to go on to
  // PATH.
  fs::path on_path = Dirs().bin / "dreamina";
  WriteFile(on_path, "#!/bin/sh\n");
  fs::permissions(on_path, fs::perms::owner_all);
  EXPECT_EQ(host.Call("dreamina_resolve", {{"exePath", nullptr}}).value, on_path.string());
  // Other tests in this program expect to find no dreamina, so the file must not outlive this one.
  fs::remove(on_path);
}

}  // namespace
}  // namespace orva::cli
