/*
 * Checks how the active QV pack is chosen from the base, current and backup slots, and how
 * PackStore holds the chosen pack for its readers. The slot tests write signed or damaged files
 * into a temporary layout, build a snapshot from them and compare its source and version, or the
 * error. The store tests skip files and signatures: they pass builder lambdas to Current and
 * Rebuild and watch when a builder runs and which snapshot stays visible.
 */
#include "packs/qv_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pack_test_support.h"

namespace orva::packs {
namespace {

namespace fs = std::filesystem;
using testing::OpenKeys;
using testing::QvPack;
using testing::TempDir;
using testing::WriteBytes;

class QvSlotsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  PackSigningKeys keys_ = GeneratePackKeys();
  // Built from dir_, so it has to be declared after it.
  QvLocation where_{dir_.path() / "res", dir_.path() / "data"};

  // The base pack belongs to the resources, the other slots to ProtectedData beside the program.
  // Those other slots dereference exe_dir, so write them before a test resets it.
  void Slot(const char* name, const std::string& bytes) {
    const fs::path path = std::string(name) == "core.base.dat" ? where_.resource_dir / "resources" / name
                                                               : *where_.exe_dir / "ProtectedData" / name;
    WriteBytes(path, bytes);
  }
  // Folds both outcomes into one string, such as "current 1.3.0" or the error text, so a table row
  // needs a single expected value.
  std::string Active() {
    auto r = QvBuildSnapshot(where_, OpenKeys(keys_));
    return r.ok() ? r->source + " " + r->manifest.version : r.error();
  }
};

// Versions are ordered by number, not as text: 1.10.0 beats 1.3.0. When current and backup are
// both 1.4.0, current wins.
TEST_F(QvSlotsTest, NewestVerifiedSlotWins) {
  struct Case {
    const char* base;
    const char* current;  // nullptr: no file; "damaged": a broken file
    const char* backup;
    const char* want;
  };
  const Case cases[] = {
      {"1.2.0", "1.3.0", "1.1.0", "current 1.3.0"},
      {"1.2.0", "1.2", nullptr, "base 1.2.0"},
      {"1.2.0", "1.4.0", "1.4.0", "current 1.4.0"},
      {"1.2.0", "1.3.0", "1.10.0", "backup 1.10.0"},
      {"1.2.0", "damaged", nullptr, "base 1.2.0"},
      {"1.2.0", "damaged", "1.3.0", "backup 1.3.0"},
      {"1.2.0", nullptr, nullptr, "base 1.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " / " + (c.current ? c.current : "-") + " / " +
                 (c.backup ? c.backup : "-"));
    // All rows share one temporary folder, so slots left by the previous row must go first.
    fs::remove_all(dir_.path() / "res");
    fs::remove_all(dir_.path() / "data");
    Slot("core.base.dat", QvPack(c.base, keys_));
    if (c.current) {
      // The damaged pack claims 9.9.9, so it would win if versions were ranked before the
      // signature is checked.
      std::string bytes = QvPack(std::string(c.current) == "damaged" ? "9.9.9" : c.current, keys_);
      if (std::string(c.current) == "damaged") bytes[40] ^= 1;
      Slot("core.current.dat", bytes);
    }
    if (c.backup) Slot("core.backup.dat", QvPack(c.backup, keys_));
    EXPECT_EQ(Active(), c.want);
  }
}

// A valid current slot cannot replace a missing base, and a damaged base is an error, whereas a
// damaged current slot is merely skipped.
TEST_F(QvSlotsTest, TheBasePackIsRequired) {
  Slot("core.current.dat", QvPack("1.3.0", keys_));
  EXPECT_EQ(Active(), "未找到 QV 基础包");
  fs::create_directories(where_.resource_dir / "resources" / "core.base.dat");  // a folder, not a file
  EXPECT_EQ(Active(), "未找到 QV 基础包");
  // Clears the folder that occupies the base pack's path, so that a file can be written there.
  fs::remove_all(where_.resource_dir);
  std::string damaged = QvPack("1.2.0", keys_);
  damaged[30] ^= 1;
  Slot("core.base.dat", damaged);
  EXPECT_EQ(Active(), "QV 包签名无效");
  EXPECT_EQ(QvBuildSnapshot(QvLocation{}, OpenKeys(keys_)).error(), "未找到 QV 基础包");
}

// The 1.3.0 file is still on disk, but without exe_dir it is not looked for.
TEST_F(QvSlotsTest, WithoutADataRootOnlyTheBaseCounts) {
  Slot("core.base.dat", QvPack("1.2.0", keys_));
  Slot("core.current.dat", QvPack("1.3.0", keys_));
  where_.exe_dir.reset();
  EXPECT_EQ(Active(), "base 1.2.0");
}

TEST_F(QvSlotsTest, AnInvalidVerifyingKeyIsReported) {
  PackKeys bad = OpenKeys(keys_);
  bad.verify.fill(0);  // the identity point: of small order
  auto r = QvVerifyPack(QvPack("1.0.0", keys_), "base", bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("QV 公钥无效: ", 0), 0u) << r.error();
}

// Makes an unsigned pack in memory. The version is also the content of a.md, so tests can tell
// snapshots apart by their files.
ProtectedPack PackOf(const std::string& version) {
  CoreManifest m;
  m.version = version;
  return MakePack(m, {{"a.md", version}});
}

TEST(PackStoreTest, AFailedRebuildKeepsThePreviousSnapshot) {
  PackStore store("QV");
  auto first = store.Current([] { return Result<ProtectedPack>(PackOf("1")); });
  ASSERT_TRUE(first.ok());
  auto failed = store.Rebuild([] { return Result<ProtectedPack>(Err("QV 包签名无效")); });
  EXPECT_EQ(failed.error(), "QV 包签名无效");
  // This builder would fail if it ran, so success proves that the held snapshot was returned.
  auto held = store.Current([] { return Result<ProtectedPack>(Err("must not build again")); });
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)->manifest.version, "1");
}

// The reader's reference keeps the old pack alive and unchanged after the store has moved on to
// the new one.
TEST(PackStoreTest, ReadersKeepTheirSnapshotAcrossAReload) {
  PackStore store("QV");
  PackRef reader = *store.Current([] { return Result<ProtectedPack>(PackOf("1")); });
  ASSERT_TRUE(store.Rebuild([] { return Result<ProtectedPack>(PackOf("2")); }).ok());
  EXPECT_EQ(reader->files.at("a.md"), "1");
  EXPECT_EQ((**store.Read())->files.at("a.md"), "2");
}

// A failure is not cached: the store stays empty and the next call runs its builder.
TEST(PackStoreTest, AFailedFirstBuildIsRetried) {
  PackStore store("VLR");
  EXPECT_EQ(store.Current([] { return Result<ProtectedPack>(Err("未找到 VLR 内容核心包")); }).error(),
            "未找到 VLR 内容核心包");
  EXPECT_FALSE(store.Read()->has_value());
  EXPECT_TRUE(store.Current([] { return Result<ProtectedPack>(PackOf("1")); }).ok());
}

TEST(PackStoreTest, ConcurrentFirstUsesBuildOnce) {
  PackStore store("QV");
  std::atomic<int> builds{0};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<const ProtectedPack*> seen(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while threads are running.
    threads.emplace_back([&, i] {
      auto r = store.Current([&] {
        ++builds;
        return Result<ProtectedPack>(PackOf("1"));
      });
      seen[i] = r.ok() ? r->get() : nullptr;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace orva::packs
