// The host commands and the root commands through the real dispatcher, with
// HOME pointing at a temporary folder and the opener replaced by a recorder.
#include <gtest/gtest.h>

#include "support/workspace_test.h"

namespace orva::testing {
namespace {

class HostCommandsTest : public WorkspaceTest {
 protected:
  RecordingOpener opener_;
  // Declared after opener_ because it takes that member's address. C++ destroys members in reverse
  // order, so the override ends before the recorder it points at goes away.
  platform::TEST_ScopedOpener use_opener_{&opener_};
};

TEST_F(HostCommandsTest, OpenUrlHandsTheTrimmedLinkToTheOpener) {
  // Blanks and the newline around the link are stripped, while the port and query must arrive
  // intact.
  Answer a = run_.Call("open_url", {{"url", "  https://127.0.0.1:9/p?q=1 \n"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  Answer b = run_.Call("open_url", {{"url", "http://"}});
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(opener_.opened(), (std::vector<std::string>{"https://127.0.0.1:9/p?q=1", "http://"}));
}

TEST_F(HostCommandsTest, OpenUrlRefusesOtherSchemesAndOpensNothing) {
  for (const char* url : {"HTTP://x", "Https://x", "ftp://x", "file:///etc/passwd", "mailto:a@b", "",
                          "   ", " javascript:alert(1)"}) {
    Answer a = run_.Call("open_url", {{"url", url}});
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.error, "仅支持 http/https 链接") << url;
  }
  EXPECT_TRUE(opener_.opened().empty());
}

TEST_F(HostCommandsTest, OpenUrlAnswersTheOpenersErrorUnchanged) {
  opener_.fail_text = "no browser";
  Answer a = run_.Call("open_url", {{"url", "https://x"}});
  EXPECT_EQ(a.error, "no browser");
}

TEST_F(HostCommandsTest, ConfigAndStateDirsAreCreatedBesideTheExecutable) {
  for (const char* leaf : {"config", "state"}) {
    // The leaf gives both names: "config" calls config_dir and expects UserData/config.
    Answer a = run_.Call(std::string(leaf) + "_dir");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, (t_ / "exe" / "UserData" / leaf).string());
    EXPECT_TRUE(fs::is_directory(t_ / "exe" / "UserData" / leaf));
  }
  // A folder deleted while the program runs comes back on the next call.
  fs::remove_all(t_ / "exe" / "UserData");
  // The loop above already got this path once, so a command that remembered its first answer
  // without creating the folder again would fail on the next check.
  EXPECT_TRUE(run_.Call("config_dir").ok);
  EXPECT_TRUE(fs::is_directory(t_ / "exe" / "UserData" / "config"));
}

TEST_F(HostCommandsTest, ConfigDirReportsTheCreationErrorWithoutFallingBack) {
  // A plain file named UserData makes creating UserData/config fail with ENOTDIR, which is error
  // 20 on Linux.
  WriteFile(t_ / "exe" / "UserData", "a file where the folder must go");
  for (const char* command : {"config_dir", "state_dir"}) {
    Answer a = run_.Call(command);
    ASSERT_FALSE(a.ok) << command;
    EXPECT_EQ(a.error, "Not a directory (os error 20)");
  }
  // With an executable folder configured, a failure there must surface as an error and leave the
  // per-user folder untouched.
  EXPECT_FALSE(fs::exists(t_ / "appdata"));
}

TEST(HostCommandsFallbackTest, ConfigDirUsesThePerUserFolderOnlyWithoutExecutableFolder) {
  TempDir t;
  // std::nullopt stands for having no executable folder, the one condition here under which
  // UserData moves below appdata.
  CommandRunner run(std::nullopt, t / "res", t / "appdata");
  Answer a = run.Call("config_dir");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (t / "appdata" / "UserData" / "config").string());
}

TEST_F(HostCommandsTest, StyleRefsRootTakesTheFirstExistingFolder) {
  fs::create_directories(t_ / "exe" / "style-refs");
  Answer a = run_.Call("style_refs_root");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (t_ / "exe" / "style-refs").string());

  // A file named like the candidate does not count.
  WriteFile(t_ / "exe" / "resources" / "style-refs", "not a folder");
  EXPECT_EQ(run_.Call("style_refs_root").value, (t_ / "exe" / "style-refs").string());

  // The resource folder wins over the one beside the executable once both exist. The answer
  // changes between calls on one runner, so the lookup has to run each time.
  fs::create_directories(t_ / "res" / "style-refs");
  EXPECT_EQ(run_.Call("style_refs_root").value, (t_ / "res" / "style-refs").string());
}

TEST(StyleRefsRootTest, FallsBackToTheSourceTreeAndTheBuildPlacesTheImages) {
  TempDir t;
  CommandRunner run(t / "exe", t / "res", t / "appdata");
  // Neither exe nor res holds a style-refs folder in this fresh directory, so the lookup ends at
  // the path compiled in through ORVA_SOURCE_DIR.
  Answer a = run.Call("style_refs_root");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (fs::path(ORVA_SOURCE_DIR) / "resources" / "style-refs").string());
  for (const char* image : {"live-drama.webp", "retro-atomic-punk.webp", "korean-webtoon.webp"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(ORVA_BUILD_DIR) / "resources" / "style-refs" / image)) << image;
  }
}

TEST_F(HostCommandsTest, ArchiveAndWorkspaceRootsLieUnderHome) {
  Answer archive = run_.Call("archive_default_root");
  ASSERT_TRUE(archive.ok) << archive.error;
  EXPECT_EQ(archive.value, (t_ / "KSPV-data" / "Palvoria-存档").string());
  // Asking for the archive root computes a path and must not create it.
  EXPECT_FALSE(fs::exists(t_ / "KSPV-data"));

  // `created` tells whether `want` must be a folder after the call. The line "palvo" adds a .palvo
  // level, but "Palvo" does not match and lands directly in ws_. An empty draft name becomes
  // "default". A custom root is trimmed and gets skill-data before the name, so name "W" ends in
  // custom/skill-data/W.
  struct Case {
    const char* command;
    Json args;
    fs::path want;
    bool created;
  } cases[] = {
      {"ws_default_root", {{"name", "Demo"}, {"line", "palvo"}}, ws_ / ".palvo" / "Demo", true},
      {"ws_default_root", {{"name", "Demo2"}, {"line", "Palvo"}}, ws_ / "Demo2", true},
      {"ws_default_root", {{"name", ".sessions"}}, ws_ / ".sessions", true},
      {"ws_draft_root", {{"name", ""}}, ws_ / ".drafts" / "default", true},
      {"ws_draft_root", {{"name", "d"}, {"create", false}, {"line", "palvo"}}, ws_ / ".drafts" / "d", false},
      {"ws_default_root",
       {{"name", "W"}, {"customRoot", "  " + (t_ / "custom").string() + "  "}},
       t_ / "custom" / "skill-data" / "W",
       true},
  };
  for (const auto& c : cases) {
    Answer a = run_.Call(c.command, c.args);
    ASSERT_TRUE(a.ok) << c.args.dump() << ": " << a.error;
    EXPECT_EQ(a.value, c.want.string()) << c.args.dump();
    // Compared for equality so that the row with create set to false also proves that no folder
    // appeared.
    EXPECT_EQ(fs::is_directory(c.want), c.created) << c.args.dump();
  }
}

TEST_F(HostCommandsTest, WorkFolderInTheWayOfAFileAnswersTheIoError) {
  // Here the file sits at the final component, not at a parent as in the UserData test, and the
  // same ENOTDIR text is expected.
  WriteFile(ws_ / ".palvo" / "Demo", "a file");
  Answer a = run_.Call("ws_default_root", {{"name", "Demo"}, {"line", "palvo"}});
  EXPECT_EQ(a.error, "Not a directory (os error 20)");
}

TEST_F(HostCommandsTest, OpenPathHandsThePathOverUnchanged) {
  // The spaces must survive as they are, with no quoting, escaping or conversion to a file
  // address.
  Answer a = run_.Call("open_path", {{"path", "/some where/file name.mp4"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{"/some where/file name.mp4"});
}

}  // namespace
}  // namespace orva::testing
