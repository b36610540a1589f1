// The pack read commands as the page meets them: the shipped packs through
// the hostcall tool, and packs signed at test time for the program's keys
// through the command handlers (several calls in one process).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pack_test_support.h"
#include "packs/pack_commands.h"
#include "skills/resync_command.h"
#include "packs/tar_writer.h"

namespace orva::packs {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveWith;
using testing::Hostcall;
using testing::ManifestJson;
using testing::ProgramKeys;
using testing::QvPack;
using testing::ReadBytes;
using testing::SealArchive;
using testing::TempDir;
using testing::WriteBytes;

// The packs are build output, so the build must have produced them before these tests run. Tests
// work on copies and leave this folder alone.
const fs::path kBuiltResources = fs::path(ORVA_BUILD_DIR) / "resources";

// A resource folder holding copies of the shipped packs.
class ShippedPacksTest : public ::testing::Test {
 protected:
  // Copies are needed because tests damage and delete the packs. The folder comes first: copy_file
  // does not create missing parents.
  void SetUp() override {
    fs::create_directories(res_ / "resources");
    fs::copy_file(kBuiltResources / "core.base.dat", res_ / "resources" / "core.base.dat");
    fs::copy_file(kBuiltResources / "velmor.dat", res_ / "resources" / "velmor.dat");
  }
  // Each call runs the hostcall tool anew, so no loaded pack carries over. That is why a change on
  // disk shows at once here without qv_reload, unlike in PackCommandsTest.
  std::string Call(const std::string& cmd, const std::string& args = "{}") {
    return Hostcall(res_, data_, cmd, args);
  }
  // Must stay ahead of res_ and data_: members are initialised in declaration order and both paths
  // are built from it.
  TempDir dir_;
  fs::path res_ = dir_.path() / "app";
  fs::path data_ = dir_.path() / "data";
};

TEST_F(ShippedPacksTest, ReadCommandsAnswerFromTheShippedPacks) {
  const std::string manifest = Call("qv_manifest");
  // rfind with position 0 matches at the start alone, so this is a prefix test that leaves the
  // rest of the manifest open.
  EXPECT_EQ(manifest.rfind(R"(OK {"id":"QV",)", 0), 0u) << manifest;
  EXPECT_NE(manifest.find(R"("entry":"SKILL.md","source":"base"})"), std::string::npos) << manifest;

  const std::string window = Call("qv_read_file", R"({"path":" QV/SKILL.md ","maxChars":5})");
  // Cuts off the three characters of "OK ". An error reply would leave text that is not JSON, and
  // the parse would throw.
  auto w = Json::parse(window.substr(3));
  EXPECT_EQ(w["path"], "Palvorium/SKILL.md");
  EXPECT_EQ(w["truncated"], true);
  // Five characters are ---, the line break and n, so the next window starts at offset 5.
  EXPECT_EQ(w["nextOffset"], 5);
  EXPECT_EQ(w["content"].get<std::string>(), "---\nn");

  const std::string top = Call("velmor_list_dir");
  EXPECT_NE(top.find(R"({"name":"小说转剧","is_dir":true})"), std::string::npos) << top;
  // The internal id is accepted as a path prefix but must not show up as a folder in the listing.
  EXPECT_EQ(top.find(R"("VLR")"), std::string::npos) << top;
  EXPECT_EQ(Call("velmor_manifest").find(R"("source":"bundled")") != std::string::npos, true);

  EXPECT_EQ(Call("qv_exists", R"({"path":"references/4-视觉部/图片组/SKILL.md"})"), "OK true");
  EXPECT_EQ(Call("resync_bundled_skills").rfind("OK \"已重新加载受保护内置技能 QV ", 0), 0u);
}

TEST_F(ShippedPacksTest, BadInputGetsItsText) {
  EXPECT_EQ(Call("qv_read_file", R"({"path":"../a"})"), "ERR 非法 QV 虚拟路径");
  // The display name that replies carry in "path" is refused as input: a caller has to go back to
  // the internal id or a path relative to the pack root.
  EXPECT_EQ(Call("qv_read_file", R"({"path":"Palvorium/SKILL.md"})"),
            "ERR 内置技能工具路径必须使用 QV 内部标识");
  EXPECT_EQ(Call("velmor_read_file", R"({"path":"内容核心/SKILL.md"})"),
            "ERR 内置技能工具路径必须使用 VLR 内部标识");

  const fs::path base = res_ / "resources" / "core.base.dat";
  const std::string good = ReadBytes(base);
  std::string flipped = good;
  // Byte 30 lies in the encrypted part, behind the magic and the length field, so the signature is
  // the first check to notice it.
  flipped[30] ^= 0x01;
  WriteBytes(base, flipped);
  EXPECT_EQ(Call("qv_manifest"), "ERR QV 包签名无效");
  // One byte below the 90 that the fixed parts take, so the length test answers before the
  // signature is looked at.
  WriteBytes(base, good.substr(0, 89));
  EXPECT_EQ(Call("qv_list_dir"), "ERR QV 包长度非法");
  fs::remove(base);
  EXPECT_EQ(Call("qv_reload"), "ERR 未找到 QV 基础包");
  // A broken QV pack does not touch the velmor commands, and the other way round.
  EXPECT_EQ(Call("velmor_exists", R"({"path":"VLR"})"), "OK true");
  fs::remove(res_ / "resources" / "velmor.dat");
  EXPECT_EQ(Call("velmor_manifest"), "ERR 未找到 VLR 内容核心包");
  // Putting the good bytes back is enough to recover, since the next call starts with nothing
  // loaded.
  WriteBytes(base, good);
  EXPECT_EQ(Call("qv_exists", R"({"path":""})"), "OK true");
}

TEST_F(ShippedPacksTest, APackHoldingALinkIsRefused) {
  TarWriter tar;
  tar.Add(".qv-manifest.json", ManifestJson("QV", "1.0.0"));
  tar.Add("SKILL.md", "x");
  // Type '2' is a symbolic link. The pack is signed with the program's own keys, so the refusal
  // comes from the entry type and not from the signature.
  tar.Add("link.md", "", '2', "SKILL.md");
  WriteBytes(res_ / "resources" / "core.base.dat",
             SealArchive(PackKind{"PVQV01", "QV"}, tar.Finish(), ProgramKeys("qv")));
  EXPECT_EQ(Call("qv_manifest"), "ERR QV 包含非法文件项");
}

// Packs signed for the program's keys, read through the handlers in-process.
class PackCommandsTest : public ::testing::Test {
 protected:
  // No folders are created here; the writers below rely on WriteBytes to make the parents.
  void SetUp() override {
    app_.resource_dir = dir_.path() / "app";
    app_.exe_dir = dir_.path() / "data";
    app_.events = std::make_shared<ipc::NullEventSink>();
  }
  void Base(const std::string& bytes) { WriteBytes(app_.resource_dir / "resources" / "core.base.dat", bytes); }
  // A slot lies beside the program, not among its resources. A pack in core.current.dat takes the
  // place of the base pack at the next reload.
  void Slot(const char* name, const std::string& bytes) {
    WriteBytes(*app_.exe_dir / "ProtectedData" / name, bytes);
  }
  void Velmor(const std::string& bytes) { WriteBytes(app_.resource_dir / "resources" / "velmor.dat", bytes); }

  static ipc::Args PathArgs(std::optional<std::string> path, std::optional<uint64_t> offset = {},
                            std::optional<uint64_t> max_chars = {}) {
    ipc::Args a;
    // A missing value is passed as an explicit null rather than left out, so handlers are tested
    // with keys that are present but empty. Passing {} to Run covers the case without keys.
    if (path) a.Set("path", *path); else a.Set("path", std::monostate{});
    if (offset) a.Set("offset", *offset); else a.Set("offset", std::monostate{});
    if (max_chars) a.Set("maxChars", *max_chars); else a.Set("maxChars", std::monostate{});
    return a;
  }
  // Runs one command's handler through its row.
  static ipc::Reply Run(std::string_view name, const ipc::Args& a, const ipc::AppHandle& app) {
    for (const auto* rows : {&commands::PackCommandsRows(), &commands::ResyncCommandRows()}) {
      for (const auto& row : *rows) {
        if (name == row.name) return row.handler(a, app);
      }
    }
    // Marks the test as failed without leaving it; the error reply gives the caller something to
    // go on with.
    ADD_FAILURE() << "no row " << name;
    return ipc::Reply::Error("no row");
  }
  // Gives the same "OK ..." and "ERR ..." form as Hostcall, so expectations read alike in both
  // fixtures.
  static std::string Text(const ipc::Reply& r) {
    return r.is_error() ? "ERR " + r.error() : "OK " + r.value().dump();
  }

  TempDir dir_;
  ipc::AppHandle app_;
  const PackSigningKeys qv_ = ProgramKeys("qv");
  const PackSigningKeys vlr_ = ProgramKeys("velmor");
  // latin1.md holds the byte E9, which is not valid UTF-8 before "!", and long.md is longer than
  // the default read window. The nested paths give folders that exist only through the files in
  // them.
  const std::vector<std::pair<std::string, std::string>> files_ = {
      {"references/4-视觉部/图片组/SKILL.md", "图片组"},
      {"references/4-视觉部/SKILL.md", "视觉部"},
      {"references/1-编剧部/a.md", "编剧"},
      {"_zlss/README.md", "x"},
      {"latin1.md", "caf\xe9!"},
      {"long.md", std::string(20'000, 'z')},
  };
};

TEST_F(PackCommandsTest, ListingReadingAndExistence) {
  Base(QvPack("1.2.0", qv_, files_));
  // Folders are derived from the file paths and mixed with files in byte order: S (53 hex), then _
  // (5F), then l (6C).
  EXPECT_EQ(Text(Run("qv_list_dir", PathArgs(std::nullopt), app_)),
            R"(OK [{"name":"SKILL.md","is_dir":false},{"name":"_zlss","is_dir":true},{"name":"latin1.md","is_dir":false},{"name":"long.md","is_dir":false},{"name":"references","is_dir":true}])");
  EXPECT_EQ(Text(Run("qv_list_dir", PathArgs("QV\\references\\4-视觉部"), app_)),
            R"(OK [{"name":"SKILL.md","is_dir":false},{"name":"图片组","is_dir":true}])");
  // Listing a file or an unknown path gives an empty list, while reading one that is no file gives
  // an error.
  EXPECT_EQ(Text(Run("qv_list_dir", PathArgs("SKILL.md"), app_)), "OK []");
  EXPECT_EQ(Text(Run("qv_list_dir", PathArgs("nothing"), app_)), "OK []");

  EXPECT_EQ(Text(Run("qv_read_file", PathArgs("references/4-视觉部"), app_)), "ERR QV 文件不存在: references/4-视觉部");
  // The message repeats the path as the caller wrote it, leading blank and QV prefix included,
  // hence the two spaces after the colon.
  EXPECT_EQ(Text(Run("qv_read_file", PathArgs(" QV/missing.md"), app_)), "ERR QV 文件不存在:  QV/missing.md");
  // c, a and f take indexes 0 to 2, so the bad byte is at 3.
  EXPECT_EQ(Text(Run("qv_read_file", PathArgs("latin1.md"), app_)),
            "ERR QV 文件不是 UTF-8: invalid utf-8 sequence from index 3");
  auto w = Run("qv_read_file", PathArgs("/QV/long.md/"), app_).value();
  // Without maxChars the window stops at 16,000 of the 20,000 characters and nextOffset says where
  // to go on.
  EXPECT_EQ(w["content"].get<std::string>().size(), 16'000u);
  EXPECT_EQ(w["nextOffset"], 16'000);
  EXPECT_EQ(w["path"], "Palvorium/long.md");
  // One character is left from 19,999, fewer than the 10 asked for. The window reaches the end at
  // 20,000, so there is no next offset.
  auto tail = Run("qv_read_file", PathArgs("long.md", 19'999, 10), app_).value();
  EXPECT_EQ(tail["content"], "z");
  EXPECT_EQ(tail["nextOffset"], nullptr);

  struct Case {
    const char* path;
    const char* want;
  };
  // "referen" is a mere text prefix of "references" and must not count as a folder. An illegal
  // path is an error, not false.
  const Case exists[] = {{"", "OK true"},
                         {"QV", "OK true"},
                         {"references", "OK true"},
                         {"references/4-视觉部/图片组/SKILL.md", "OK true"},
                         {"references/x", "OK false"},
                         {"referen", "OK false"},
                         {"a:b", "ERR 非法 QV 虚拟路径"}};
  for (const auto& c : exists) {
    SCOPED_TRACE(c.path);
    ipc::Args a;
    a.Set("path", std::string(c.path));
    EXPECT_EQ(Text(Run("qv_exists", a, app_)), c.want);
  }
}

TEST_F(PackCommandsTest, ReloadPicksUpSlotsAndKeepsTheOldSnapshotOnFailure) {
  Base(QvPack("1.2.0", qv_, files_));
  EXPECT_EQ(Text(Run("qv_manifest", {}, app_)),
            R"(OK {"id":"QV","displayName":"测试包","version":"1.2.0","entry":"SKILL.md","source":"base"})");
  Slot("core.current.dat", QvPack("1.3.0", qv_));
  // The snapshot is kept until a reload.
  EXPECT_EQ(Run("qv_manifest", {}, app_).value()["version"], "1.2.0");
  EXPECT_EQ(Run("qv_reload", {}, app_).value()["source"], "current");
  EXPECT_EQ(Run("qv_manifest", {}, app_).value()["version"], "1.3.0");

  std::string damaged = ReadBytes(app_.resource_dir / "resources" / "core.base.dat");
  damaged[100] ^= 1;
  // The slot still holds a valid 1.3.0, yet the damaged base pack fails the whole reload. The old
  // snapshot is replaced only on success.
  Base(damaged);
  EXPECT_EQ(Text(Run("qv_reload", {}, app_)), "ERR QV 包签名无效");
  EXPECT_EQ(Run("qv_manifest", {}, app_).value()["version"], "1.3.0");
}

TEST_F(PackCommandsTest, ResyncConfirmsThePictureGroupEntry) {
  Base(QvPack("1.2.0", qv_, files_));
  EXPECT_EQ(Text(Run("resync_bundled_skills", {}, app_)), R"(OK "已重新加载受保护内置技能 QV 1.2.0（含视觉部图片组）")");

  // This pack opens without error but lacks the picture group file, so the reload goes through and
  // the check after it reports the gap.
  Slot("core.current.dat", QvPack("1.4.0", qv_, {{"references/other.md", "x"}}));
  EXPECT_EQ(Text(Run("resync_bundled_skills", {}, app_)),
            "ERR 已重载 QV 1.4.0，但加密包内缺少漫画图片组入口（缺 references/4-视觉部/图片组/SKILL.md）：漫画产线会读不到文档。");
  // The reloaded pack stays active.
  EXPECT_EQ(Run("qv_manifest", {}, app_).value()["version"], "1.4.0");
  // Neither resync call may create a UserData folder next to the program.
  EXPECT_FALSE(fs::exists(*app_.exe_dir / "UserData"));
}

TEST_F(PackCommandsTest, VelmorLoadsOnFirstUseAndRetriesAfterAFailure) {
  // A failed load is not remembered. The same handle goes on to a damaged file and then to a good
  // one, and each call looks at the disk again until a load succeeds.
  EXPECT_EQ(Text(Run("velmor_manifest", {}, app_)), "ERR 未找到 VLR 内容核心包");
  const std::string pack = SealArchive(
      PackKind{"VLR001", "VLR"},
      ArchiveWith(ManifestJson("VLR", "2.0.0", "小说转剧/SKILL.md"), {{"小说转剧/SKILL.md", "小说转剧"}}), vlr_);
  std::string flipped = pack;
  flipped[50] ^= 1;
  Velmor(flipped);
  EXPECT_EQ(Text(Run("velmor_list_dir", PathArgs(std::nullopt), app_)), "ERR VLR 包签名无效");
  Velmor(pack);
  EXPECT_EQ(Text(Run("velmor_manifest", {}, app_)),
            R"(OK {"id":"VLR","displayName":"测试包","version":"2.0.0","entry":"小说转剧/SKILL.md","source":"bundled"})");
  EXPECT_EQ(Run("velmor_read_file", PathArgs("VLR/小说转剧/SKILL.md"), app_).value()["path"], "内容核心/小说转剧/SKILL.md");
  EXPECT_EQ(Text(Run("velmor_read_file", PathArgs("x.md"), app_)), "ERR VLR 文件不存在: x.md");
  // Loaded once: a later change on disk has no effect.
  fs::remove(app_.resource_dir / "resources" / "velmor.dat");
  ipc::Args a;
  a.Set("path", std::string("小说转剧"));
  EXPECT_EQ(Text(Run("velmor_exists", a, app_)), "OK true");
  // A QV pack signed with the velmor keys does not open as QV.
  Base(SealArchive(PackKind{"PVQV01", "QV"}, ArchiveWith(ManifestJson("QV", "1"), {{"SKILL.md", "x"}}), vlr_));
  // Magic and id are right for QV, so the format check passes and the key alone decides.
  EXPECT_EQ(Text(Run("qv_manifest", {}, app_)), "ERR QV 包签名无效");
}

}  // namespace
}  // namespace orva::packs
