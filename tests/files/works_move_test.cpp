/*
 * Checks that moving a work folder never overwrites another one and leaves the source in place
 * when it fails. Most tests send ws_rename_work or ws_import_orphan through the command runner and
 * then inspect the real folders under ws_ and archive_. Names are first reduced to one path
 * component, then given a free numeric suffix, then the folder is renamed with retries. The busy
 * cases replace the rename and the pause through MoveOps, so they need neither a locked folder nor
 * real waiting.
 */
#include "files/works_move.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/workspace_test.h"

namespace orva::testing {
namespace {

using WorksMoveTest = WorkspaceTest;

// Equal names skip the search for a free name, so the answer stays "A" without a suffix, and the
// folder is made although no source existed.
TEST_F(WorksMoveTest, RenameToTheSameNameCreatesTheFolder) {
  Answer a = run_.Call("ws_rename_work", {{"oldName", "A"}, {"newName", "A"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "A");
  EXPECT_TRUE(fs::is_directory(ws_ / "A"));
}

// B and B-2 are both taken, so B-3 is the first free name. Even an empty B is not reused or merged
// into, which the last check confirms.
TEST_F(WorksMoveTest, RenamePicksAUniqueNameAndMovesEveryFile) {
  WriteFile(ws_ / "A" / "project.json", R"({"id":"a"})");
  WriteFile(ws_ / "A" / "assets" / "shots" / "1.png", "png");
  fs::create_directories(ws_ / "B");
  fs::create_directories(ws_ / "B-2");
  Answer a = run_.Call("ws_rename_work", {{"oldName", "A"}, {"newName", "B"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "B-3");
  EXPECT_FALSE(fs::exists(ws_ / "A"));
  EXPECT_EQ(ReadFile(ws_ / "B-3" / "project.json"), R"({"id":"a"})");
  EXPECT_EQ(ReadFile(ws_ / "B-3" / "assets" / "shots" / "1.png"), "png");
  EXPECT_TRUE(fs::is_empty(ws_ / "B"));
}

// A missing source counts as success, so a caller can't tell from the answer alone that nothing
// was moved.
TEST_F(WorksMoveTest, RenameOfAMissingWorkCreatesAnEmptyTarget) {
  Answer a = run_.Call("ws_rename_work", {{"oldName", "Missing"}, {"newName", "New"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "New");
  EXPECT_TRUE(fs::is_directory(ws_ / "New"));
}

// The line selects .comic as the parent folder, and "../demo" is cut down to "demo", so the new
// name can't climb out of it. The names differ in case alone, yet no suffix is added.
TEST_F(WorksMoveTest, RenameWorksInsideTheLineFolder) {
  WriteFile(ws_ / ".comic" / "Demo" / "p.txt", "p");
  Answer a = run_.Call("ws_rename_work",
                       {{"oldName", "Demo"}, {"newName", "../demo"}, {"line", "comic"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "demo");
  EXPECT_EQ(ReadFile(ws_ / ".comic" / "demo" / "p.txt"), "p");
}

// A test that follows links would report the dangling "-2" as absent, so the name check has to
// look at the link itself.
TEST(UniqueTargetNameTest, CountsADanglingLinkAsTaken) {
  TempDir t;
  fs::create_directories(t / "第一部");
  fs::create_symlink(t / "nowhere", t / "第一部-2");
  EXPECT_EQ(files::UniqueTargetName(t.path(), "第一部"), "第一部-3");
  EXPECT_EQ(files::UniqueTargetName(t.path(), "x"), "x");
}

// The leading "../" is dropped, so the source is archive_/Old. Since .palvo already holds an Old,
// the work arrives as Old-2.
TEST_F(WorksMoveTest, ImportMovesTheOrphanIntoThePalvoLine) {
  WriteFile(archive_ / "Old" / "shot.png", "png");
  fs::create_directories(ws_ / ".palvo" / "Old");
  Answer a = run_.Call("ws_import_orphan", {{"dirName", "../Old"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "Old-2");
  EXPECT_FALSE(fs::exists(archive_ / "Old"));
  EXPECT_EQ(ReadFile(ws_ / ".palvo" / "Old-2" / "shot.png"), "png");
}

// The reserved name is matched without regard to ASCII case and after the path is cut to its last
// component, so "x/skill-data" is refused too.
TEST_F(WorksMoveTest, ImportRefusesTheWorkspaceAndMissingFolders) {
  struct Case {
    const char* dir;
    const char* want;
  } cases[] = {
      {"SKILL-DATA", "非法目录名"},
      {"x/skill-data", "非法目录名"},
      {"Gone", "源作品夹不存在（可能已被移动）"},
  };
  for (const auto& c : cases) {
    Answer a = run_.Call("ws_import_orphan", {{"dirName", c.dir}});
    EXPECT_EQ(a.error, c.want) << c.dir;
  }
  EXPECT_TRUE(fs::is_directory(ws_));
}

TEST_F(WorksMoveTest, ImportAnswersTheErrorWhenThePalvoLineCannotBeMade) {
  // The regular file at .palvo makes creating the line folder fail before anything is moved, so
  // the orphan must still be complete afterwards.
  WriteFile(archive_ / "Old" / "a.txt", "a");
  WriteFile(ws_ / ".palvo", "a file where the line folder must go");
  Answer a = run_.Call("ws_import_orphan", {{"dirName", "Old"}});
  EXPECT_EQ(a.error, "Not a directory (os error 20)");
  EXPECT_EQ(ReadFile(archive_ / "Old" / "a.txt"), "a");
}

// A rename that stays busy: five attempts, the four pauses, the texts, and
// both folders untouched.
TEST_F(WorksMoveTest, BusyFolderIsRetriedFiveTimesThenReported) {
  // The hooks take this lock in case a command calls them from another thread. The checks read the
  // counters after Call has returned.
  std::mutex mu;
  int attempts = 0;
  std::vector<int> pauses;
  // The replacement stays active until the test ends, so it covers both the rename and the import
  // below. Recording the pauses instead of sleeping saves 1.5 seconds per command.
  files::TEST_ScopedMoveOps busy(files::MoveOps{
      [&](const fs::path&, const fs::path&) {
        std::lock_guard lock(mu);
        ++attempts;
        return std::make_error_code(std::errc::device_or_resource_busy);
      },
      [&](std::chrono::milliseconds pause) {
        std::lock_guard lock(mu);
        pauses.push_back(static_cast<int>(pause.count()));
      }});
  WriteFile(ws_ / "A" / "a.txt", "a");
  WriteFile(ws_ / "B" / "b.txt", "b");
  Answer a = run_.Call("ws_rename_work", {{"oldName", "A"}, {"newName", "B"}});
  EXPECT_EQ(a.error,
            "重命名失败（文件夹被占用，已自动重试 5 次仍失败，请关闭正在使用该作品的程序后重试）："
            "Device or resource busy (os error 16)");
  EXPECT_EQ(attempts, 5);
  // Each pause is 150 ms longer than the one before, and none follows the fifth and last attempt.
  EXPECT_EQ(pauses, (std::vector<int>{150, 300, 450, 600}));
  EXPECT_EQ(ReadFile(ws_ / "A" / "a.txt"), "a");
  EXPECT_EQ(ReadFile(ws_ / "B" / "b.txt"), "b");
  // B was taken, so B-2 was the chosen target, and the failed rename must not leave an empty
  // folder there.
  EXPECT_FALSE(fs::exists(ws_ / "B-2"));

  WriteFile(archive_ / "Old" / "o.txt", "o");
  Answer b = run_.Call("ws_import_orphan", {{"dirName", "Old"}});
  EXPECT_EQ(b.error, "移入失败（文件夹被占用，已重试 5 次）：Device or resource busy (os error 16)");
  EXPECT_EQ(ReadFile(archive_ / "Old" / "o.txt"), "o");
}

TEST(RetriedRenameTest, StopsAtTheFirstSuccess) {
  int attempts = 0;
  std::vector<int> pauses;
  files::MoveOps ops{[&](const fs::path&, const fs::path&) {
                       return ++attempts < 3 ? std::make_error_code(std::errc::device_or_resource_busy)
                                             : std::error_code();
                     },
                     [&](std::chrono::milliseconds p) { pauses.push_back(static_cast<int>(p.count())); }};
  // An empty error code converts to false, so EXPECT_FALSE means the rename succeeded. Attempts
  // one and two are busy and the third succeeds, which leaves two pauses. The paths are never
  // touched because both operations are fakes.
  EXPECT_FALSE(files::RetriedRename(ops, "a", "b"));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(pauses, (std::vector<int>{150, 300}));
}

}  // namespace
}  // namespace orva::testing
