// The works and host commands as a newcomer runs them: the built hostcall
// with HOME set to a temporary folder and a fake xdg-open on PATH.
#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/recording_opener.h"

namespace orva::testing {
namespace {

constexpr auto& Quote = ShellQuote;

// Each call starts a new process, so one step reaches the next only through files under t_, which
// also stands in for HOME.
class HostcallWorksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // printf repeats its format for each argument, so the log gets one bracketed line per argument
    // and an address split in two would show as two lines.
    WriteFile(t_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '[%s]\\n' \"$@\" >> \"$ORVA_FAKE_OPEN_LOG\"\n");
    fs::permissions(t_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  // Runs hostcall; answers its output.
  std::string Hostcall(const std::string& command, const std::string& args,
                       const std::string& options = "") {
    // The bin folder leads PATH, so the fake xdg-open is found before a system one. The JSON in
    // args is quoted into one shell word, but options goes in raw: callers must quote paths inside
    // it.
    std::string line = "env HOME=" + Quote(t_.path().string()) +
                       " PATH=" + Quote((t_ / "bin").string() + ":/usr/bin:/bin") +
                       " ORVA_FAKE_OPEN_LOG=" + Quote((t_ / "open.log").string()) +
                       " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " + ORVA_BUILD_DIR + "/hostcall " +
                       options + " " + command + " " + Quote(args);
    return RunShell(line);
  }

  std::string Opened() { return fs::exists(t_ / "open.log") ? ReadFile(t_ / "open.log") : ""; }

  TempDir t_;
  // Built from t_, so it must stay declared below it.
  fs::path ws_ = t_ / "KSPV-data" / "Palvoria-存档" / "skill-data";
};

TEST_F(HostcallWorksTest, RootsLieUnderHome) {
  EXPECT_EQ(Hostcall("archive_default_root", "{}"),
            "OK \"" + (t_ / "KSPV-data" / "Palvoria-存档").string() + "\"\n");
  EXPECT_EQ(Hostcall("ws_default_root", R"({"name":"Demo","line":"palvo"})"),
            "OK \"" + (ws_ / ".palvo" / "Demo").string() + "\"\n");
  EXPECT_TRUE(fs::is_directory(ws_ / ".palvo" / "Demo"));
  // A work name is one folder name: a parent step is refused, not cut away.
  EXPECT_EQ(Hostcall("ws_default_root", R"({"name":"../x","create":false})"), "ERR 非法作品名: ../x\n");
  // Taken from the .palvo folder, "../x" would land here, at ws_/x.
  EXPECT_FALSE(fs::exists(ws_ / "x"));
}

TEST_F(HostcallWorksTest, OpenUrlReachesTheOpenerOnlyForWebLinks) {
  EXPECT_EQ(Hostcall("open_url", R"({"url":"  https://127.0.0.1:9/p?q=1 "})"), "OK null\n");
  // The upper-case scheme is refused as well, so the scheme test is case-sensitive.
  for (const char* url : {"HTTP://x", "ftp://x", "file:///etc/passwd", ""}) {
    EXPECT_EQ(Hostcall("open_url", std::string(R"({"url":")") + url + "\"}"),
              "ERR 仅支持 http/https 链接\n")
        << url;
  }
  // One line in all: the accepted address without its outer spaces, and nothing from the four
  // refusals.
  EXPECT_EQ(Opened(), "[https://127.0.0.1:9/p?q=1]\n");
}

TEST_F(HostcallWorksTest, ConfigDirBlockedByAFileAnswersTheOsError) {
  WriteFile(t_ / "exe" / "UserData", "in the way");
  EXPECT_EQ(Hostcall("config_dir", "{}", "--exe-dir " + Quote((t_ / "exe").string())),
            "ERR Not a directory (os error 20)\n");
  EXPECT_EQ(Hostcall("config_dir", "{}", "--exe-dir " + Quote((t_ / "exe2").string())),
            "OK \"" + (t_ / "exe2" / "UserData" / "config").string() + "\"\n");
}

TEST_F(HostcallWorksTest, ScanRenameAndImportWorkTogether) {
  WriteFile(ws_ / ".palvo" / "A" / "project.json", R"({"id":"p1","shots":[1,2,3],"assets":[],"updatedAt":5})");
  // A numeric id does not count as a project, so the scan below lists A alone.
  WriteFile(ws_ / ".palvo" / "Bad" / "project.json", R"({"id":42})");
  WriteFile(t_ / "KSPV-data" / "Palvoria-存档" / "Old" / "o.txt", "o");
  EXPECT_EQ(Hostcall("ws_scan_projects", "{}"),
            R"(OK [{"id":"p1","name":"A","updatedAt":5.0,"shots":3,"assets":0,"hasProjectJson":true,"productType":"palvo"}])"
            "\n");
  EXPECT_EQ(Hostcall("ws_scan_archive_orphans", "{}"), R"(OK [{"name":"Old","fileCount":1}])" "\n");
  EXPECT_EQ(Hostcall("ws_import_orphan", R"({"dirName":"Old"})"), "OK \"Old\"\n");
  // A is already taken, so the rename picks the next free name, A-2, and answers it; callers must
  // use the answer and not the name they asked for.
  EXPECT_EQ(Hostcall("ws_rename_work", R"({"oldName":"Old","newName":"A","line":"palvo"})"), "OK \"A-2\"\n");
  EXPECT_EQ(ReadFile(ws_ / ".palvo" / "A-2" / "o.txt"), "o");
  // Upper case does not get the name past the check, though the folder on disk is written
  // skill-data.
  EXPECT_EQ(Hostcall("ws_import_orphan", R"({"dirName":"SKILL-DATA"})"), "ERR 非法目录名\n");
}

}  // namespace
}  // namespace orva::testing
