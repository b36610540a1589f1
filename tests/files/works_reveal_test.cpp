/*
 * Checks which file is shown to the user for a loosely written artifact name. Each command runs
 * against a temporary root, while a recording opener takes the place of the system file manager
 * and keeps what was revealed or opened. A path that exists under the root is shown directly;
 * otherwise the tree is searched by file name, and if that fails the root itself is opened and an
 * error is answered.
 */
#include "files/works_reveal.h"

#include <gtest/gtest.h>

#include "support/recording_opener.h"

namespace orva::testing {
namespace {

class RevealArtifactTest : public ::testing::Test {
 protected:
  Answer Reveal(const std::string& name) {
    return run_.Call("reveal_artifact", {{"root", t_.path().string()}, {"name", name}});
  }

  TempDir t_;
  RecordingOpener opener_;
  // Holds a pointer to opener_, so it must stay declared after it: members are destroyed in
  // reverse order, and the override then ends before the recorder goes away.
  platform::TEST_ScopedOpener use_opener_{&opener_};
  CommandRunner run_{t_ / "exe", t_ / "res", t_ / "appdata"};
};

// The spaces around the name are trimmed. Folder "a" holds a name ending in "-out.png", but the
// exact name in "b" is preferred.
TEST_F(RevealArtifactTest, ExactMatchWinsOverDashMatchAtTheSameDepth) {
  WriteFile(t_ / "a" / "x-out.png", "");
  WriteFile(t_ / "b" / "out.png", "");
  Answer a = Reveal(" out.png ");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(opener_.revealed(), std::vector<fs::path>{t_ / "b" / "out.png"});
}

// The kind of match counts before depth: aout.png sits at the top but merely ends with the name,
// so the deeper "-out.png" file wins.
TEST_F(RevealArtifactTest, DashMatchWinsOverAnEarlierSuffixMatch) {
  WriteFile(t_ / "aout.png", "");
  WriteFile(t_ / "a" / "x-out.png", "");
  ASSERT_TRUE(Reveal("out.png").ok);
  EXPECT_EQ(opener_.revealed(), std::vector<fs::path>{t_ / "a" / "x-out.png"});
}

TEST_F(RevealArtifactTest, APathUnderRootIsShownDirectlyElseSearchedByName) {
  WriteFile(t_ / "第1集" / "视频" / "镜001_1.mp4", "");
  WriteFile(t_ / "other" / "镜001_1.mp4", "");
  ASSERT_TRUE(Reveal("第1集\\视频\\镜001_1.mp4").ok);
  ASSERT_TRUE(Reveal("第9集/视频/镜001_1.mp4").ok);
  // A path that leaves root is not followed; the name is searched instead.
  ASSERT_TRUE(Reveal("../../etc/镜001_1.mp4").ok);
  auto shown = opener_.revealed();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], t_ / "第1集" / "视频" / "镜001_1.mp4");
  // Both folders hold this file name and either may be found first, so the check covers just the
  // name and the root prefix.
  EXPECT_EQ(shown[1].filename(), "镜001_1.mp4");
  EXPECT_TRUE(shown[1].string().rfind(t_.path().string(), 0) == 0);
  EXPECT_EQ(shown[2].filename(), "镜001_1.mp4");
  EXPECT_TRUE(shown[2].string().rfind(t_.path().string(), 0) == 0);
}

TEST_F(RevealArtifactTest, SkippedFoldersAreNeverSearchedButLineFoldersAre) {
  for (const char* dir : {"node_modules", ".git", ".drafts"}) WriteFile(t_ / dir / "x.png", "");
  Answer a = Reveal("x.png");
  EXPECT_EQ(a.error, "未在工作区找到「x.png」，已打开工作区目录");
  EXPECT_TRUE(opener_.revealed().empty());
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{t_.path().string()});

  // A leading dot alone doesn't exclude a folder: .palvo is searched although .drafts was not.
  WriteFile(t_ / ".palvo" / "W" / "x.png", "");
  ASSERT_TRUE(Reveal("x.png").ok);
  EXPECT_EQ(opener_.revealed(), std::vector<fs::path>{t_ / ".palvo" / "W" / "x.png"});
}

TEST_F(RevealArtifactTest, BadRootsNamesAndOpenerFailuresAreAnswered) {
  EXPECT_EQ(run_.Call("reveal_artifact", {{"root", (t_ / "missing").string()}, {"name", "x"}}).error,
            "工作区目录不存在");
  EXPECT_EQ(Reveal(" \t ").error, "文件名为空");
  // "dir/" names no file: nothing is picked by an empty suffix.
  WriteFile(t_ / "some.png", "");
  EXPECT_EQ(Reveal("dir/").error, "未在工作区找到「」，已打开工作区目录");
  // With the opener failing, its text is answered both when a file was found and when the root was
  // to be opened, where it replaces the "not found" text.
  opener_.fail_text = "no file manager";
  EXPECT_EQ(Reveal("some.png").error, "no file manager");
  EXPECT_EQ(Reveal("nothing.png").error, "no file manager");
}

TEST(FindArtifactTest, DepthAndEntryBudgetBoundTheSearch) {
  TempDir t;
  fs::path deep = t.path();
  for (int i = 0; i < 3; ++i) deep /= "d";
  WriteFile(deep / "x.png", "");
  // The limits are the entry budget, then the depth. The file lies inside three nested folders, so
  // depth 3 reaches it and depth 2 stops one folder short.
  EXPECT_EQ(files::FindArtifact(t.path(), "x.png", {8000, 3}), deep / "x.png");
  EXPECT_FALSE(files::FindArtifact(t.path(), "x.png", {8000, 2}));

  TempDir wide;
  for (int i = 0; i < 5; ++i) WriteFile(wide / ("f" + std::to_string(i)), "");
  WriteFile(wide / "z" / "x.png", "");
  // Six entries at the top plus one inside "z" are needed to reach it.
  EXPECT_TRUE(files::FindArtifact(wide.path(), "x.png", {7, 8}));
  EXPECT_FALSE(files::FindArtifact(wide.path(), "x.png", {6, 8}));
}

}  // namespace
}  // namespace orva::testing
