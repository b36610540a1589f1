// Applying a verified QV pack: the compatibility checks, the slot rotation
// with its restore-point guard, and the switch of the active snapshot.
#include "packs/qv_apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "packs/pack_test_support.h"
#include "packs/qv_store.h"

namespace {

namespace fs = std::filesystem;
using namespace orva::packs;
using orva::packs::HotUpdateManifest;
using orva::Status;
using orva::packs::testing::OpenKeys;
using orva::packs::testing::ProgramKeys;
using orva::packs::testing::QvPack;
using orva::packs::testing::ReadBytes;
using orva::packs::testing::TempDir;
using orva::packs::testing::WriteBytes;

// Aggregate initialisation fills the fields in declaration order, with the release date left
// empty. The URL and the digest are filler: these tests pass the pack bytes directly, so nothing
// is downloaded.
HotUpdateManifest Update(const std::string& version, const std::string& min_app = "1.0.0") {
  return {"QV", version, min_app, "https://127.0.0.1/p", std::string(64, 'a'), std::nullopt};
}

// Each row breaks one rule while the rest hold, and the first two succeed. Reinstalling the active
// 1.2.0 is allowed, but 1.2.0 over an active 1.3.0 is refused. Versions of manifest and pack are
// compared as text, so "1.3" does not match "1.3.0".
TEST(QvCheckCompatibility, FirstFailureWins) {
  struct Case {
    const char* pack_version;
    const char* pack_min;
    HotUpdateManifest update;
    const char* app;
    const char* active;
    const char* answer;  // "" for success
  } cases[] = {
      {"1.3.0", "1.0.0", Update("1.3.0"), "1.1.97", "1.2.0", ""},
      {"1.2.0", "1.0.0", Update("1.2.0"), "1.1.97", "1.2.0", ""},
      {"1.3", "1.0.0", Update("1.3.0"), "1.1.97", "1.2.0", "QV 更新清单版本与包内版本不一致"},
      {"1.3.0", "1.0", Update("1.3.0"), "1.1.97", "1.2.0", "QV 更新清单与签名包的最低软件版本不一致"},
      {"1.3.0", "1.1.97", Update("1.3.0", "1.1.97"), "1.1.96", "1.2.0", "QV 1.3.0 需要软件版本至少为 1.1.97"},
      {"1.2.0", "1.0.0", Update("1.2.0"), "1.1.97", "1.3.0", "拒绝安装低于当前版本的 QV 包"},
  };
  for (const Case& c : cases) {
    CoreManifest pack{"QV", "测试包", c.pack_version, c.pack_min, "SKILL.md"};
    Status st = QvCheckCompatibility(pack, c.update, c.app, c.active);
    EXPECT_EQ(st.ok() ? "" : st.error(), c.answer) << c.pack_version << " / " << c.active;
  }
}

// Gives each test its own slot folder and signing keys. The folder is not created up front, which
// lets a test prove that a refused update wrote nothing.
class QvCommit : public ::testing::Test {
 protected:
  QvCommit() : keys_(ProgramKeys("qv")), open_(OpenKeys(keys_)) {}
  fs::path slots() const { return dir_.path() / "ProtectedData"; }
  // A pack file of `version` and its opened form with `source`.
  std::pair<std::string, ProtectedPack> Pack(const std::string& version, const std::string& source,
                                             const std::string& extra = "") {
    // `extra` changes only the notes file, so two packs can share a version and still differ in
    // content.
    std::string bytes = QvPack(version, keys_, {{"notes.md", "notes " + version + extra}});
    auto pack = QvVerifyPack(bytes, source, open_);
    EXPECT_TRUE(pack.ok()) << pack.error();
    return {bytes, std::move(*pack)};
  }
  TempDir dir_;
  // Must stay declared before open_, because the constructor derives open_ from it and members
  // initialise in declaration order.
  PackSigningKeys keys_;
  PackKeys open_;
};

// A base pack does not live in a slot, so there is nothing to rotate and the existing backup has
// to survive untouched.
TEST_F(QvCommit, FromBaseWritesCurrentAndLeavesBackup) {
  auto [old_bytes, base] = Pack("1.2.0", "base");
  WriteBytes(slots() / "core.backup.dat", "older restore point");
  auto [new_bytes, fresh] = Pack("1.3.0", "current");
  ASSERT_TRUE(QvCommitPackage(slots(), new_bytes, base, open_).ok());
  EXPECT_EQ(ReadBytes(slots() / "core.current.dat"), new_bytes);
  EXPECT_EQ(ReadBytes(slots() / "core.backup.dat"), "older restore point");
  EXPECT_FALSE(fs::exists(slots() / "core.download"));
}

// With the active pack loaded from the current slot, its exact bytes must end up in the backup
// slot before the new ones replace them.
TEST_F(QvCommit, FromCurrentKeepsItAsRestorePoint) {
  auto [old_bytes, current] = Pack("1.3.0", "current");
  WriteBytes(slots() / "core.current.dat", old_bytes);
  auto [new_bytes, fresh] = Pack("1.4.0", "current");
  ASSERT_TRUE(QvCommitPackage(slots(), new_bytes, current, open_).ok());
  EXPECT_EQ(ReadBytes(slots() / "core.backup.dat"), old_bytes);
  EXPECT_EQ(ReadBytes(slots() / "core.current.dat"), new_bytes);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(slots())) names.push_back(e.path().filename());
  // Directory iteration has no specified order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"core.backup.dat", "core.current.dat"}));  // no temporaries
}

// The commit compares the slot on disk with the pack that was loaded. Here both are 1.3.0 and
// differ only in their notes, so comparing versions alone would miss the change.
TEST_F(QvCommit, ChangedOrMissingRestorePointIsNotOverwritten) {
  auto [loaded, current] = Pack("1.3.0", "current");
  auto [replaced, other] = Pack("1.3.0", "current", " edited by hand");
  WriteBytes(slots() / "core.current.dat", replaced);
  WriteBytes(slots() / "core.backup.dat", "restore point");
  auto [new_bytes, fresh] = Pack("1.4.0", "current");

  Status st = QvCommitPackage(slots(), new_bytes, current, open_);
  EXPECT_EQ(st.ok() ? "" : st.error(), "QV 当前包 已在加载后发生变化，拒绝覆盖当前恢复点");
  EXPECT_EQ(ReadBytes(slots() / "core.current.dat"), replaced);
  EXPECT_EQ(ReadBytes(slots() / "core.backup.dat"), "restore point");
  // The new pack is staged before the restore point is checked, so a refusal leaves core.download
  // behind.
  EXPECT_EQ(ReadBytes(slots() / "core.download"), new_bytes);

  fs::remove(slots() / "core.current.dat");
  st = QvCommitPackage(slots(), new_bytes, current, open_);
  EXPECT_EQ(st.ok() ? "" : st.error(), "读取 QV 当前包 失败: No such file or directory (os error 2)");

  // With a source of "backup" the guard reads the backup slot instead. Only the start of the
  // message is compared, since the rest comes from the verification step.
  WriteBytes(slots() / "core.backup.dat", "not a pack");
  auto [unused, backup] = Pack("1.3.0", "backup");
  st = QvCommitPackage(slots(), new_bytes, backup, open_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("验证 QV 备份包 失败: ", 0), 0u) << st.error();

  backup.source = "bundled";
  st = QvCommitPackage(slots(), new_bytes, backup, open_);
  EXPECT_EQ(st.ok() ? "" : st.error(), "未知 QV 活动包来源: bundled");
}

// A file cannot be renamed over a folder, so the last step of the commit fails. The staged
// download stays, as it does after a refused restore point.
TEST_F(QvCommit, SlotPathBlockedByAFolderFailsWithTheLabel) {
  auto [old_bytes, base] = Pack("1.2.0", "base");
  fs::create_directories(slots() / "core.current.dat" / "inside");
  auto [new_bytes, fresh] = Pack("1.3.0", "current");
  Status st = QvCommitPackage(slots(), new_bytes, base, open_);
  EXPECT_EQ(st.ok() ? "" : st.error(), "原子替换 QV 当前包 失败: Is a directory (os error 21)");
  // The temporary file went away with the failure.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(slots())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"core.current.dat", "core.download"}));
}

// Three calls on one store: no snapshot yet, then an older version, then a newer one. The first
// two must fail before the slot folder is even created.
TEST_F(QvCommit, ApplyNeedsASnapshotAndSwitchesIt) {
  PackStore store("QV");
  auto [new_bytes, fresh] = Pack("1.3.0", "current");
  auto r = QvApplyHotUpdate(store, fresh, Update("1.3.0"), "1.1.97", slots(), new_bytes, open_);
  EXPECT_EQ(r.ok() ? "" : r.error(), "QV 当前快照不存在");
  EXPECT_FALSE(fs::exists(slots()));

  auto [old_bytes, base] = Pack("1.4.0", "base");
  ASSERT_TRUE(store.Store(base).ok());
  r = QvApplyHotUpdate(store, fresh, Update("1.3.0"), "1.1.97", slots(), new_bytes, open_);
  EXPECT_EQ(r.ok() ? "" : r.error(), "拒绝安装低于当前版本的 QV 包");
  EXPECT_FALSE(fs::exists(slots()));
  EXPECT_EQ((**store.Read())->manifest.version, "1.4.0");

  // Opened as "verified", the pack comes back as "current": applying it also relabels its source
  // to the slot it now occupies.
  auto [newer_bytes, newer] = Pack("1.5.0", "verified");
  r = QvApplyHotUpdate(store, newer, Update("1.5.0"), "1.1.97", slots(), newer_bytes, open_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->source, "current");
  EXPECT_EQ((**store.Read())->manifest.version, "1.5.0");
  EXPECT_EQ(ReadBytes(slots() / "core.current.dat"), newer_bytes);
}

}  // namespace
