// The file commands under a root, run through the real command table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "files/beneath.h"
#include "files_test_util.h"

namespace orva::files {
namespace {

using testing::Commands;
using testing::Hex;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// Tests build the expected replies from the same t.str() that is sent as root, because the
// commands echo the root as it was given.
Json Args2(const TempDir& t, const std::string& rel) { return {{"root", t.str()}, {"rel", rel}}; }
Json Args3(const TempDir& t, const std::string& rel, const std::string& content) {
  return {{"root", t.str()}, {"rel", rel}, {"content", content}};
}

// GoogleTest makes a new fixture object for each TEST_F, so a test never sees files left by
// another and may reuse names such as f.txt.
class FsCommandsTest : public ::testing::Test {
 protected:
  TempDir t_;
  Commands c_;
};

TEST_F(FsCommandsTest, TextWritesFollowTheExtensionAndReadBackWithoutTheMark) {
  EXPECT_EQ(c_.Text("fs_write_text", Args3(t_, "notes.md", "x")), "OK \"" + t_.str() + "/notes.md\"");
  EXPECT_EQ(Hex(ReadAll(t_.path() / "notes.md")), "EF BB BF 78");
  EXPECT_EQ(c_.Text("fs_read_text", Args2(t_, "notes.md")), "OK \"x\"");
  // A backslash in rel counts as a separator, so sub\data.json is answered as sub/data.json. The
  // write also has to create sub, which does not exist yet.
  EXPECT_EQ(c_.Text("fs_write_text_atomic", Args3(t_, "sub\\data.json", "x")),
            "OK \"" + t_.str() + "/sub/data.json\"");
  EXPECT_EQ(Hex(ReadAll(t_.path() / "sub" / "data.json")), "78");
  // Unlike fs_read_text, the byte readers keep the mark: 239,187,191 is EF BB BF in decimal and
  // 120 is "x".
  EXPECT_EQ(c_.Text("fs_read_bytes", Args2(t_, "notes.md")), "OK [239,187,191,120]");
  EXPECT_EQ(c_.Text("fs_read_bytes_raw", Args2(t_, "notes.md")), "RAW EF BB BF 78");
}

TEST_F(FsCommandsTest, RewritesKeepGb18030AndUtf16) {
  // The file has no mark, so its encoding must be found from the bytes. Each character takes two
  // bytes in GB18030, so swapping the two characters swaps the pairs: D6 D0 CE C4 becomes CE C4 D6
  // D0.
  WriteAll(t_.path() / "zh.txt", "\xD6\xD0\xCE\xC4");  // 中文
  // The length must be given because the last byte is NUL. Without it the string would end after
  // 41 and hold half a UTF-16 unit.
  WriteAll(t_.path() / "u16.txt", std::string("\xFF\xFE\x41\x00", 4));
  EXPECT_EQ(c_.Text("fs_read_text", Args2(t_, "zh.txt")), "OK \"中文\"");
  ASSERT_EQ(c_.Text("fs_write_text", Args3(t_, "zh.txt", "文中")).substr(0, 2), "OK");
  EXPECT_EQ(Hex(ReadAll(t_.path() / "zh.txt")), "CE C4 D6 D0");
  ASSERT_EQ(c_.Text("fs_write_text_atomic", Args3(t_, "u16.txt", "BC")).substr(0, 2), "OK");
  EXPECT_EQ(Hex(ReadAll(t_.path() / "u16.txt")), "FF FE 42 00 43 00");
}

TEST_F(FsCommandsTest, BytesWritesAndAppends) {
  // Byte writes store what they are given: x.md receives 01 02 FF with no mark, although the same
  // extension gets one from fs_write_text.
  Json bytes = {{"root", t_.str()}, {"rel", "b/x.md"}, {"bytes", Json::parse("[1,2,255]")}};
  EXPECT_EQ(c_.Text("fs_write_bytes", bytes), "OK \"" + t_.str() + "/b/x.md\"");
  EXPECT_EQ(Hex(ReadAll(t_.path() / "b" / "x.md")), "01 02 FF");
  bytes["rel"] = "b/y.bin";
  ASSERT_EQ(c_.Text("fs_write_bytes_atomic", bytes).substr(0, 2), "OK");
  EXPECT_EQ(Hex(ReadAll(t_.path() / "b" / "y.bin")), "01 02 FF");
  // The first append has to create new, dir and the file, and the second adds to its end. The
  // result 61 61 also shows that append puts no mark in a .md file.
  EXPECT_EQ(c_.Text("fs_append", Args3(t_, "new/dir/log.md", "a")), "OK null");
  EXPECT_EQ(c_.Text("fs_append", Args3(t_, "new/dir/log.md", "a")), "OK null");
  EXPECT_EQ(Hex(ReadAll(t_.path() / "new" / "dir" / "log.md")), "61 61");
}

TEST_F(FsCommandsTest, EveryCommandRefusesPathsOutsideTheRoot) {
  // The root sits one level inside the test's own folder, so "what would
  // land outside it" is checked in a place no other program writes to.
  const fs::path parent = t_.path();
  fs::create_directories(parent / "root");
  Json args = {{"root", (parent / "root").string()}};
  // From inside root, j leads to parent, so j/x means parent/x. Its text looks harmless, so only a
  // check that follows links can refuse it, and that check has its own message.
  fs::create_symlink("..", parent / "root" / "j");
  auto with = [&](const std::string& rel) {
    Json a = args;
    a["rel"] = rel;
    return a;
  };
  // These are refused on their text alone, before links matter. a/../b would end up inside the
  // root but still fails, because a parent segment is refused wherever it stands.
  const char* rels[] = {"../x", "a/../b", "/etc/passwd", "C:a", "\\\\server\\share\\a"};
  const char* commands[] = {"fs_read_text", "fs_read_bytes", "fs_exists", "fs_is_file", "fs_list_dir",
                            "fs_ensure_dir", "fs_delete"};
  for (const char* cmd : commands) {
    for (const char* rel : rels) {
      EXPECT_EQ(c_.Text(cmd, with(rel)), std::string("ERR 非法路径（绝对/盘符/父目录段）: ") + rel) << cmd;
    }
    EXPECT_EQ(c_.Text(cmd, with("j/x")), "ERR 非法路径（越出根目录）: j/x") << cmd;
  }
  Json write = with("j/x");
  write["content"] = "x";
  EXPECT_EQ(c_.Text("fs_write_text", write), "ERR 非法路径（越出根目录）: j/x");
  Json append = with("../x");
  append["content"] = "x";
  EXPECT_EQ(c_.Text("fs_append", append), "ERR 非法路径（绝对/盘符/父目录段）: ../x");
  // Both ../x and j/x name parent/x, so this one check covers the two writers above and the
  // fs_ensure_dir calls in the loop.
  EXPECT_FALSE(fs::exists(parent / "x"));
}

// Links that the kernel follows out of the root, at any depth, dangling or
// not, and a root whose missing part climbs back over a link: every command
// that writes below a root refuses them and changes nothing outside, with
// openat2 and with the component walk alike.
class LinkEscapeTest : public ::testing::TestWithParam<bool> {
 protected:
  // The lookup choice is set outside the fixture object, so TearDown has to switch the walk off
  // again. GoogleTest runs it even after a failed ASSERT, so later tests are not left on the walk.
  void SetUp() override { TEST_ForceComponentWalk(GetParam()); }
  void TearDown() override { TEST_ForceComponentWalk(false); }
};

TEST_P(LinkEscapeTest, WritersRefuseLinksThatLeaveTheRoot) {
  TempDir t;
  const fs::path root = t.path() / "R" / "root";
  const fs::path outside = t.path() / "outside";
  fs::create_directories(root / "video");
  fs::create_directories(outside);
  fs::create_directories(t.path() / "T" / "real");
  WriteAll(root / "video" / "v.mp4", "v");
  // s leads to root itself, so a ".." after it climbs to R. Cancelling "s/.." as text would
  // instead stay in root, which is the mistake these links expose.
  fs::create_symlink(".", root / "s");
  // Followed by the kernel, s is root and ".." is R, so dl names R/escaped.txt. Shortened as text,
  // it would look like root/escaped.txt.
  fs::create_symlink("s/../escaped.txt", root / "dl");
  // Two steps down through s stay at root, then two steps up pass R and reach the temp folder, so
  // deep names x there.
  fs::create_symlink("s/s/../../x", root / "deep");
  fs::create_symlink("s/../../outside", root / "dd");
  fs::create_symlink(outside, t.path() / "T" / "real" / "out");
  struct Case {
    std::string root;
    std::string rel;
  };
  // s/dl reaches the dl link through another link. The fifth root contains the missing folder nx:
  // a command that created nx first could then resolve nx/../real and follow out to the outside
  // folder.
  const Case cases[] = {
      {root.string(), "dl"},
      {root.string(), "deep"},
      {root.string(), "dd/x"},
      {root.string(), "s/dl"},
      {(t.path() / "T" / "nx" / ".." / "real").string(), "out/pwn.txt"},
      {(t.path() / "T" / "real").string(), "out/pwn.txt"},
  };
  // This picks the fifth case by its index, so a case inserted before it would shift the expected
  // messages.
  const std::string unresolvable_root = cases[4].root;
  Commands c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.root + " | " + k.rel);
    const std::string refusal = "ERR 非法路径（越出根目录）: " + k.rel;
    // A root refused as a whole is named by the first path a command looks at.
    const std::string video_first = k.root == unresolvable_root ? "ERR 非法路径（越出根目录）: video/v.mp4" : refusal;
    const Json plain = {{"root", k.root}, {"rel", k.rel}};
    Json content = plain;
    content["content"] = "x";
    EXPECT_EQ(c.Text("fs_write_text", content), refusal);
    EXPECT_EQ(c.Text("fs_write_text_atomic", content), refusal);
    EXPECT_EQ(c.Text("fs_append", content), refusal);
    EXPECT_EQ(c.Text("fs_ensure_dir", plain), refusal);
    // In the last case T/real holds no video/v.mp4, yet the refusal names toRel. The target must
    // therefore be checked before a missing source is reported.
    EXPECT_EQ(c.Text("fs_rename", {{"root", k.root}, {"fromRel", "video/v.mp4"}, {"toRel", k.rel}}), video_first);
    EXPECT_EQ(c.Text("ffmpeg_capture_frame",
                     {{"root", k.root}, {"videoRel", "video/v.mp4"}, {"outputRel", k.rel}, {"time", 0}}),
              video_first);
  }
  // Each place checked here is one that a case would have touched: outside through dd and out,
  // escaped.txt through dl, x through deep, and nx by creating the missing part of the root.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(t.path() / "R" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(t.path() / "x"));
  EXPECT_FALSE(fs::exists(t.path() / "T" / "nx"));
  EXPECT_TRUE(fs::exists(root / "video" / "v.mp4"));
  // Links that stay inside still work.
  fs::create_symlink("video", root / "vid");
  // s leads to root and vid to video, so the data lands in video/new.dat. The reply keeps the link
  // names as they were asked for.
  EXPECT_EQ(c.Text("fs_write_text", {{"root", root.string()}, {"rel", "s/vid/new.dat"}, {"content", "n"}}),
            "OK \"" + root.string() + "/s/vid/new.dat\"");
  EXPECT_EQ(ReadAll(root / "video" / "new.dat"), "n");
  // The link dangles until the append creates its target. Dangling alone is no reason to refuse,
  // as long as the target lies inside the root.
  fs::create_symlink("video/made.txt", root / "to_made");
  EXPECT_EQ(c.Text("fs_append", {{"root", root.string()}, {"rel", "to_made"}, {"content", "m"}}), "OK null");
  EXPECT_EQ(ReadAll(root / "video" / "made.txt"), "m");
}

TEST_P(LinkEscapeTest, ReadersReadRegularFilesOnly) {
  TempDir t;
  Commands c;
  fs::create_symlink("/dev/zero", t.path() / "zero");
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((t.path() / "fifo").c_str(), 0600), 0);
  fs::create_directories(t.path() / "dir");
  // /dev/zero is outside the root; a device inside is refused as not a file.
  EXPECT_EQ(c.Text("fs_read_text", Args2(t, "zero")), "ERR 非法路径（越出根目录）: zero");
  for (const char* rel : {"fifo", "dir"}) {
    for (const char* cmd : {"fs_read_text", "fs_read_bytes", "fs_read_bytes_raw"}) {
      EXPECT_EQ(c.Text(cmd, Args2(t, rel)), "ERR 不是文件") << cmd << " " << rel;
    }
  }
  // With /dev as the root, zero passes the path check and is refused for its kind. Reading it to
  // the end would never finish.
  EXPECT_EQ(c.Text("fs_read_text", {{"root", "/dev"}, {"rel", "zero"}}), "ERR 不是文件");
}

// The lambda turns the parameter into the test name's suffix: false runs as Openat2, true as
// ComponentWalk.
INSTANTIATE_TEST_SUITE_P(Lookups, LinkEscapeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

TEST(RootDirTest, RelativeCustomRootsAreRefusedForCreatingCommands) {
  Commands c;
  for (const char* cmd : {"ws_default_root", "ws_draft_root"}) {
    EXPECT_EQ(c.Text(cmd, {{"name", "w"}, {"customRoot", "relative/root"}}), "ERR 路径必须是绝对路径") << cmd;
  }
  // This path is relative too, so it looks in the working directory, where a relative root would
  // have been created.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(FsCommandsTest, ExistsIsFileAndEnsureDir) {
  WriteAll(t_.path() / "f.txt", "x");
  // fs_exists follows links, so a link whose target is missing answers false although the link
  // itself is there.
  fs::create_symlink("missing", t_.path() / "dangling");
  EXPECT_EQ(c_.Text("fs_exists", Args2(t_, "")), "OK true");
  EXPECT_EQ(c_.Text("fs_exists", Args2(t_, "f.txt")), "OK true");
  EXPECT_EQ(c_.Text("fs_exists", Args2(t_, "nope")), "OK false");
  EXPECT_EQ(c_.Text("fs_exists", Args2(t_, "dangling")), "OK false");
  EXPECT_EQ(c_.Text("fs_is_file", Args2(t_, "f.txt")), "OK true");
  EXPECT_EQ(c_.Text("fs_is_file", Args2(t_, "")), "OK false");

  // x does not exist, yet y is created and the root is echoed as spelled. The reply has no
  // trailing slash, unlike ResolveUnderRoot's answer to an empty rel.
  Json args = {{"root", t_.str() + "/x/../y"}, {"rel", ""}};
  EXPECT_EQ(c_.Text("fs_ensure_dir", args), "OK \"" + t_.str() + "/x/../y\"");
  EXPECT_TRUE(fs::is_directory(t_.path() / "y"));
  EXPECT_EQ(c_.Text("fs_ensure_dir", Args2(t_, ".")), "OK \"" + t_.str() + "/.\"");
  EXPECT_EQ(c_.Text("fs_ensure_dir", Args2(t_, "a/b")), "OK \"" + t_.str() + "/a/b\"");
  EXPECT_EQ(c_.Text("fs_ensure_dir", Args2(t_, "f.txt/sub")), "ERR Not a directory (os error 20)");
}

TEST_F(FsCommandsTest, ListsEntriesWithTheirOwnSizeAndTime) {
  WriteAll(t_.path() / "d" / "old.txt", "12345");
  fs::create_directories(t_.path() / "d" / "sub");
  fs::create_symlink("sub", t_.path() / "d" / "to_sub");
  // A time before 1970 is reported as 0, not as a negative number. The other time, 1700000000
  // seconds, comes back in milliseconds as 1700000000000.
  struct utimbuf before_epoch {-5000, -5000};
  ASSERT_EQ(::utime((t_.path() / "d" / "old.txt").c_str(), &before_epoch), 0);
  struct utimbuf known {1700000000, 1700000000};
  ASSERT_EQ(::utime((t_.path() / "d" / "sub").c_str(), &known), 0);

  ipc::Reply r = c_.Call("fs_list_dir", Args2(t_, "d"));
  ASSERT_FALSE(r.is_error()) << r.error();
  // Directory order is not fixed, so entries are looked up by name. The size is checked before the
  // lookups because operator[] adds an entry for a name it does not find.
  std::map<std::string, Json> by_name;
  for (const Json& e : r.value()) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 3u);
  // Comparing the dumped text also fixes the key order and shows that an ordinary entry has no
  // is_link key.
  EXPECT_EQ(by_name["old.txt"].dump(), R"({"name":"old.txt","is_dir":false,"size":5,"mtime":0})");
  EXPECT_EQ(by_name["sub"].dump(), R"({"name":"sub","is_dir":true,"size":0,"mtime":1700000000000})");
  // is_dir describes the folder the link leads to, while is_link marks the entry itself.
  EXPECT_EQ(by_name["to_sub"]["is_dir"], true);
  EXPECT_EQ(by_name["to_sub"]["is_link"], true);
  EXPECT_FALSE(by_name["sub"].contains("is_link"));

  EXPECT_EQ(c_.Text("fs_list_dir", Args2(t_, "d/sub")), "OK []");
  EXPECT_EQ(c_.Text("fs_list_dir", Args2(t_, "d/old.txt")), "ERR Not a directory (os error 20)");
  EXPECT_EQ(c_.Text("fs_list_dir", Args2(t_, "missing")), "ERR No such file or directory (os error 2)");
  // An empty rel lists root as given, unguarded.
  Json root_args = {{"root", t_.str() + "/d/sub/../sub"}, {"rel", ""}};
  EXPECT_EQ(c_.Text("fs_list_dir", root_args), "OK []");
}

TEST_F(FsCommandsTest, RenameMovesReplacesAndReportsAMissingSource) {
  WriteAll(t_.path() / "a.txt", "A");
  WriteAll(t_.path() / "b.txt", "B");
  auto rename = [&](const char* from, const char* to) {
    return c_.Text("fs_rename", {{"root", t_.str()}, {"fromRel", from}, {"toRel", to}});
  };
  EXPECT_EQ(rename("missing", "x"), "ERR 源不存在");
  EXPECT_EQ(rename("a.txt", "../x"), "ERR 非法路径（绝对/盘符/父目录段）: ../x");
  // An existing target is replaced without an error, so b.txt now holds "A". The next rename also
  // has to create new/dir.
  EXPECT_EQ(rename("a.txt", "b.txt"), "OK null");
  EXPECT_EQ(ReadAll(t_.path() / "b.txt"), "A");
  EXPECT_EQ(rename("b.txt", "new/dir/c.txt"), "OK null");
  EXPECT_EQ(ReadAll(t_.path() / "new" / "dir" / "c.txt"), "A");
}

TEST_F(FsCommandsTest, DeleteRemovesFilesAndTreesButNotWhatLinksName) {
  WriteAll(t_.path() / "f.txt", "x");
  WriteAll(t_.path() / "tree" / "a" / "b.txt", "x");
  WriteAll(t_.path() / "kept" / "k.txt", "k");
  // The link sits inside the tree being deleted and points out of it. Deletion must remove the
  // link without entering it, or k.txt would be lost.
  fs::create_symlink(t_.path() / "kept", t_.path() / "tree" / "link");
  EXPECT_EQ(c_.Text("fs_delete", Args2(t_, "missing")), "ERR 目标不存在");
  EXPECT_EQ(c_.Text("fs_delete", Args2(t_, "f.txt")), "OK null");
  EXPECT_EQ(c_.Text("fs_delete", Args2(t_, "tree")), "OK null");
  EXPECT_FALSE(fs::exists(t_.path() / "f.txt"));
  EXPECT_FALSE(fs::exists(t_.path() / "tree"));
  EXPECT_EQ(ReadAll(t_.path() / "kept" / "k.txt"), "k");
}

TEST(FsDeleteTest, BuiltInSkillsInTheSkillsFolderAreProtected) {
  TempDir t;
  ipc::AppHandle app;
  app.exe_dir = t.path();
  Commands c(app);
  const fs::path skills = t.path() / "UserData" / "skills";
  // qv really exists on disk here, so only the check on its name can keep it.
  WriteAll(skills / "qv" / "SKILL.md", "x");
  WriteAll(skills / "mine" / "SKILL.md", "x");
  const std::string refusal =
      "ERR 技能「qv」是软件内置技能（随应用加密携带、只读），不能删除：它不在磁盘上，删除也不会释放空间；"
      "如需改写请另存为自己的技能包。";
  // Protection covers files below a reserved folder, not just the folder. The next line shows that
  // extra slashes on the root and a leading "./" do not get round it.
  EXPECT_EQ(c.Text("fs_delete", {{"root", skills.string()}, {"rel", "qv/SKILL.md"}}), refusal);
  EXPECT_EQ(c.Text("fs_delete", {{"root", skills.string() + "//"}, {"rel", "./qv"}}), refusal);
  EXPECT_TRUE(fs::exists(skills / "qv" / "SKILL.md"));
  // Another root that holds the same folder is not the skills folder.
  EXPECT_EQ(c.Text("fs_delete", {{"root", (t.path() / "UserData").string()}, {"rel", "skills/qv"}}), "OK null");
  EXPECT_FALSE(fs::exists(skills / "qv"));
  EXPECT_EQ(c.Text("fs_delete", {{"root", skills.string()}, {"rel", "mine"}}), "OK null");
  EXPECT_EQ(c.Text("is_reserved_skill_name", {{"name", "Palvorium. "}}), "OK true");
  EXPECT_EQ(c.Text("is_reserved_skill_name", {{"name", "mine"}}), "OK false");
}

}  // namespace
}  // namespace orva::files
