/*
 * Covers the rules of the skills folder: which names are reserved, where the folder is placed,
 * when an import would land on its own source, and how a copy merges into a folder that already
 * exists. Each test calls the functions directly on its own temp tree, so the tests can run in any
 * order.
 */
#include "files/skills_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files_test_util.h"

namespace orva::files {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// Outer whitespace goes first, including the wide space U+3000, then trailing dots and spaces.
// "qv\t." therefore keeps its tab and does not match, while "..." becomes empty. Case is ignored
// for qv but matters for tiaoman, _zlss and Palvorium.
TEST(SkillsFolderTest, ReservedNamesAfterNormalisation) {
  struct Case {
    const char* name;
    bool reserved;
  };
  const Case cases[] = {
      {"qv", true},        {"QV", true},         {" qv ", true},      {"qv.", true},      {"qv. . .", true},
      {"Qv ", true},       {"\u3000qV\n", true}, {"q v", false},      {"qv\t.", false},   {"MANHH", true},
      {"TIAOMAN", false},  {"_ZLSS", false},     {"tiaoman...", true}, {"_zlss", true},   {"Palvorium. ", true},
      {"palvorium", false}, {"", false},         {"...", false},      {"qvx", false},     {".qv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReservedSkillName(c.name), c.reserved) << "'" << c.name << "'";
}

TEST(SkillsFolderTest, RootIsBesideTheExecutableOrFallsBack) {
  TempDir t;
  ipc::AppHandle app;
  app.exe_dir = t.path() / "exe";
  app.app_data_dir = t.path() / "appdata";
  EXPECT_EQ(SkillsRoot(app), t.path() / "exe" / "UserData" / "skills");
  EXPECT_TRUE(fs::is_directory(t.path() / "exe" / "UserData" / "skills"));
  EXPECT_FALSE(fs::exists(t.path() / "exe" / "UserData" / "skills" / ".write_test"));

  // A file where UserData must go: the fallback, neither created nor probed.
  WriteAll(t.path() / "blocked" / "UserData", "x");
  app.exe_dir = t.path() / "blocked";
  EXPECT_EQ(SkillsRoot(app), t.path() / "appdata" / "UserData" / "skills");
  EXPECT_FALSE(fs::exists(t.path() / "appdata"));

  // With the executable's folder still blocked and no data folder, the result is relative to the
  // working directory.
  app.app_data_dir.clear();
  EXPECT_EQ(SkillsRoot(app), fs::path("UserData/skills"));
}

TEST(SkillsFolderTest, ImportOntoItselfIsRefused) {
  TempDir t;
  fs::path foo = t.path() / "skills" / "foo";
  WriteAll(foo / "SKILL.md", "# foo");
  WriteAll(t.path() / "elsewhere" / "SKILL.md", "# other");
  EXPECT_EQ(CheckImportTarget(foo, foo).error(), "该技能已在用户技能目录中，无需重复导入");
  // A source given as a file stands for its parent folder, so this is the same import as the one
  // above. A bare "SKILL.md" has no parent part, hence the last error.
  EXPECT_EQ(CheckImportTarget(foo / "SKILL.md", foo).error(), "该技能已在用户技能目录中，无需重复导入");
  EXPECT_TRUE(CheckImportTarget(t.path() / "elsewhere", foo).ok());
  EXPECT_TRUE(CheckImportTarget(foo, t.path() / "skills" / "missing").ok());
  EXPECT_EQ(CheckImportTarget("SKILL.md", foo).error(), "无法解析技能源目录");
}

TEST(SkillsFolderTest, CopyAddsOnlyWhatIsMissingAndSkipsSpecialFiles) {
  TempDir t;
  fs::path src = t.path() / "src", dst = t.path() / "dst";
  WriteAll(src / "a.txt", "new a");
  WriteAll(src / "sub" / "b.txt", "new b");
  WriteAll(src / "sub" / "c.txt", "new c");
  // A file that meets a folder of the same name is skipped without an error, and the folder stays.
  WriteAll(src / "asdir", "file over folder");
  WriteAll(t.path() / "secret.txt", "outside");
  fs::create_symlink(t.path() / "secret.txt", src / "link.txt");
  // This link leads to the folder that holds both src and dst, so following it would make the copy
  // descend into its own trees.
  fs::create_symlink(t.path(), src / "linkdir");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  WriteAll(dst / "a.txt", "old a");
  WriteAll(dst / "sub" / "b.txt", "old b");
  fs::create_directories(dst / "asdir");

  ASSERT_TRUE(CopyDirRecursive(src, dst).ok());
  EXPECT_EQ(ReadAll(dst / "a.txt"), "old a");
  EXPECT_EQ(ReadAll(dst / "sub" / "b.txt"), "old b");
  EXPECT_EQ(ReadAll(dst / "sub" / "c.txt"), "new c");
  EXPECT_TRUE(fs::is_directory(dst / "asdir"));
  // symlink_status looks at the entry itself, so even a copied link with a missing target would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "link.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "linkdir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "pipe")));
}

TEST(SkillsFolderTest, CopyOfAMissingSourceCreatesNothing) {
  TempDir t;
  // A missing source counts as success, and dst must not be created for it.
  EXPECT_TRUE(CopyDirRecursive(t.path() / "missing", t.path() / "dst").ok());
  EXPECT_FALSE(fs::exists(t.path() / "dst"));
}

TEST(SkillsFolderTest, CopyReportsTheFirstError) {
  TempDir t;
  WriteAll(t.path() / "src" / "a.txt", "a");
  // dst is a regular file, so nothing can be created below it and the system's error text is
  // returned.
  WriteAll(t.path() / "dst", "a file where the folder must go");
  Status s = CopyDirRecursive(t.path() / "src", t.path() / "dst");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace orva::files
