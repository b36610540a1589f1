// The one-time move of skills from earlier layouts into the skills root.
#include "skills/skills_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "skills_test_util.h"

namespace {

namespace fs = std::filesystem;
using orva::skills::MigrateSkillsLayout;
using orva::skills::testing::Read;
using orva::skills::testing::TempDir;
using orva::skills::testing::Write;

// Skills may come from two earlier places, `exe/skills` and `data/skills`, and are gathered in
// exe/UserData/skills. The marker file records that the move is done.
class SkillsLayout : public testing::Test {
 protected:
  orva::ipc::AppHandle App() const {
    orva::ipc::AppHandle app;
    app.exe_dir = exe();
    app.app_data_dir = data();
    return app;
  }
  fs::path exe() const { return dir_.path() / "exe"; }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path root() const { return exe() / "UserData" / "skills"; }
  fs::path marker() const { return exe() / "UserData" / "state" / "skills-layout-v1"; }
  TempDir dir_;
};

TEST_F(SkillsLayout, NothingToMoveWritesTheMarker) {
  EXPECT_EQ(MigrateSkillsLayout(App()), root());
  EXPECT_EQ(Read(marker()), "1");
}

TEST_F(SkillsLayout, MergesLegacyFoldersWithoutOverwriting) {
  Write(exe() / "skills" / "writer" / "SKILL.md", "legacy 1");
  Write(exe() / "skills" / "writer" / "refs" / "a.md", "legacy a");
  Write(exe() / "skills" / "loose.md", "legacy loose");
  // The first five names are skipped and the last two are moved, which shows that the comparison
  // is case-sensitive: `QV` stays behind while `qv` is copied. The test needs a file system that
  // keeps the two apart.
  for (const char* name : {"QV", "_zlss", "manhh", "tiaoman", "Palvorium", "qv", "Manhh"}) {
    Write(exe() / "skills" / name / "SKILL.md", name);
  }
  // `writer` now exists in both earlier places and in the root. The merge works file by file: the
  // root's SKILL.md stays, while `refs/a.md` and `extra.md` are added from one source each.
  Write(data() / "skills" / "writer" / "SKILL.md", "legacy 2");
  Write(data() / "skills" / "writer" / "extra.md", "only in 2");
  Write(root() / "writer" / "SKILL.md", "current");
  Write(root() / "loose.md", "current loose");

  EXPECT_EQ(MigrateSkillsLayout(App()), root());
  EXPECT_EQ(Read(root() / "writer" / "SKILL.md"), "current");
  EXPECT_EQ(Read(root() / "writer" / "refs" / "a.md"), "legacy a");
  EXPECT_EQ(Read(root() / "writer" / "extra.md"), "only in 2");
  EXPECT_EQ(Read(root() / "loose.md"), "current loose");
  for (const char* name : {"QV", "_zlss", "manhh", "tiaoman", "Palvorium"}) {
    EXPECT_FALSE(fs::exists(root() / name)) << name;
  }
  EXPECT_TRUE(fs::exists(root() / "qv" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(root() / "Manhh" / "SKILL.md"));
  EXPECT_EQ(Read(marker()), "1");
}

TEST_F(SkillsLayout, MarkerStopsFurtherCopies) {
  // The marker is empty here, so its presence decides and not the `1` that is normally written.
  Write(marker(), "");
  Write(exe() / "skills" / "writer" / "SKILL.md", "legacy");
  MigrateSkillsLayout(App());
  EXPECT_FALSE(fs::exists(root() / "writer"));
}

TEST_F(SkillsLayout, FailedCopyLeavesNoMarkerAndRetries) {
  Write(exe() / "skills" / "writer" / "SKILL.md", "legacy");
  Write(exe() / "skills" / "other" / "SKILL.md", "other");
  // A file in place of the folder makes copying `writer` fail, while `other` must still be copied.
  Write(root() / "writer", "a file where the skill folder must go");
  MigrateSkillsLayout(App());
  // Without a marker the next start tries again; writing it here would leave `writer` behind for
  // good.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(root() / "other" / "SKILL.md"));

  fs::remove(root() / "writer");
  // The second run meets `other` already in place and must still finish and write the marker.
  MigrateSkillsLayout(App());
  EXPECT_EQ(Read(root() / "writer" / "SKILL.md"), "legacy");
  EXPECT_EQ(Read(marker()), "1");
}

TEST_F(SkillsLayout, WithoutExecutableFolderNothingHappens) {
  // exe_dir stays unset, so the returned root falls back to the app data folder, and the skill
  // waiting in `data/skills` is not moved.
  orva::ipc::AppHandle app;
  app.app_data_dir = data();
  Write(data() / "skills" / "writer" / "SKILL.md", "legacy");
  EXPECT_EQ(MigrateSkillsLayout(app), data() / "UserData" / "skills");
  EXPECT_FALSE(fs::exists(data() / "UserData" / "skills" / "writer"));
}

}  // namespace
