// Skill names, the source check and the swap of an import, with faults
// injected through the import's file operations.
#include "skills/skill_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "skills_test_util.h"

namespace {

namespace fs = std::filesystem;
using orva::skills::FrontMatterName;
using orva::skills::ImportSkill;
using orva::skills::SkillImportFs;
using orva::skills::ValidateSkillSource;
using orva::skills::testing::Read;
using orva::skills::testing::TempDir;
using orva::skills::testing::Write;

TEST(FrontMatterName, ReadsTheFirstNameLineAndSanitisesIt) {
  // Keys match in any case and values lose outer blanks, quotes, control characters and characters
  // such as `/`, `:` and `?`. Trailing dots and blanks go too, so `tail. . ` gives `tail` while
  // `..` leaves nothing and counts as no name. The block must open at the very start, after an
  // optional byte order mark, and must be closed.
  struct Case {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"---\nname: writer\n---\n", "writer"},
      {"\xEF\xBB\xBF---\r\n\r\nNAME :  'x'\r\n---", "x"},
      {"---\n  Name\t: \"My/Skill?\"\n---\n", "MySkill"},
      {"---\nname: \"'a<b>c|d*e:f\\\\g'\"\n---\n", "abcdefg"},
      {"---\nname: tail. . \n---\n", "tail"},
      {"---\nname: 写\x01手\xC2\x85\x7F\n---\n", "写手"},
      {"---\nname:\nname: later\n---\n", std::nullopt},  // the first name line decides
      {"---\nname: ..\n---\n", std::nullopt},
      {"---\ntitle: a\nno colon here\n---\n", std::nullopt},
      {"---\nname: open block", std::nullopt},
      {"name: x\n---\n", std::nullopt},
      {" ---\nname: x\n---\n", std::nullopt},
      {"---\nkey: a:b\nname: a:b\n---", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(FrontMatterName(c.text), c.name) << c.text;
}

TEST(ValidateSkillSource, NamesFromFolderFileOrFrontMatter) {
  TempDir dir;
  const fs::path d = dir.path();
  Write(d / "writer" / "SKILL.md", "---\nname: other\n---\n");
  Write(d / "writer2" / "SKILL.MD", "# no front matter");
  Write(d / "Guide.md", "---\nname:\n---\n");
  Write(d / "Plan.MD", "---\nname: Planner\n---\n");

  // The trailing slash makes the path's last component empty, so the name has to be taken from the
  // folder before it.
  auto folder = ValidateSkillSource(d / "writer/");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->name, "writer");  // the folder's own name wins
  ASSERT_TRUE(folder->folder.has_value());

  // Picking SKILL.MD itself takes the name from its parent folder, here without a front matter
  // name, but leaves `folder` unset. The upper-case extension is accepted.
  auto upper = ValidateSkillSource(d / "writer2" / "SKILL.MD");
  ASSERT_TRUE(upper.ok()) << upper.error();
  EXPECT_EQ(upper->name, "writer2");
  EXPECT_FALSE(upper->folder.has_value());

  // For a single file the front matter name comes first and the file name without extension is the
  // fallback: Guide.md has an empty `name:`, Plan.MD names itself Planner.
  EXPECT_EQ(ValidateSkillSource(d / "Guide.md")->name, "Guide");
  EXPECT_EQ(ValidateSkillSource(d / "Plan.MD")->name, "Planner");

  // std::filesystem treats `.md` as a name without an extension, so it fails the extension check.
  Write(d / ".md", "x");
  EXPECT_EQ(ValidateSkillSource(d / ".md").error(), "单文件技能只支持 .md 文件");
  // The name passes the extension check, so the refusal must come from the file type.
  ASSERT_EQ(::mkfifo((d / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(ValidateSkillSource(d / "pipe.md").error(), "所选技能文件不是普通文件，不能导入");
}

// The installed skill and the source are both called `writer`, so every import into the prepared
// root is a replacement. `old.md` exists only in the old version and shows which one is in place
// afterwards.
class SkillImport : public testing::Test {
 protected:
  void SetUp() override {
    Write(root() / "writer" / "SKILL.md", "old");
    Write(root() / "writer" / "old.md", "old reference");
    Write(src() / "SKILL.md", "new");
  }
  fs::path root() const { return dir_.path() / "skills"; }
  fs::path src() const { return dir_.path() / "in" / "writer"; }
  // Renames as usual except the one from `from_prefix`, which fails.
  SkillImportFs FailingRename(const std::string& from_prefix) {
    SkillImportFs ops = orva::skills::DefaultSkillImportFs();
    // A fixed clock gives the staging and backup folders the predictable suffix 42.
    ops.now_ns = [] { return uint64_t{42}; };
    // Copied before ops.rename is overwritten, so the wrapper can still reach the real operation.
    auto real = ops.rename;
    ops.rename = [real, from_prefix, this](const fs::path& a, const fs::path& b) {
      // Recorded before the failure check, so a rename that fails also appears in the list.
      renames_.push_back(a.filename().string() + ">" + b.filename().string());
      // The prefix picks the step that fails: `writer` hits moving the old skill aside,
      // `.writer.skill-import-` hits moving the new one in. The error is EBUSY, number 16 in the
      // expected messages.
      if (a.filename().string().rfind(from_prefix, 0) == 0) return std::make_error_code(std::errc::device_or_resource_busy);
      return real(a, b);
    };
    return ops;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root())) out.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir_;
  std::vector<std::string> renames_;
};

TEST_F(SkillImport, OldSkillThatCannotBeMovedStaysAndNoStagingRemains) {
  // `writer` does not match `.writer.skill-import-42`, whose first character is a dot, so only
  // moving the installed folder fails.
  auto r = ImportSkill(root(), src().string(), true, FailingRename("writer"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法替换旧技能（可能仍被占用）：Device or resource busy (os error 16)");
  EXPECT_EQ(Read(root() / "writer" / "old.md"), "old reference");
  EXPECT_EQ(Entries(), std::vector<std::string>{"writer"});
}

TEST_F(SkillImport, FailedSwapRestoresTheOldVersion) {
  auto r = ImportSkill(root(), src().string(), true, FailingRename(".writer.skill-import-"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "技能导入失败，旧版本已保留：Device or resource busy (os error 16)");
  // The old version is moved aside, moving the staging folder in fails, and the backup is moved
  // back. That last rename succeeds because its source starts with `.writer.skill-backup-`, not
  // with the failing prefix.
  EXPECT_EQ(renames_, (std::vector<std::string>{"writer>.writer.skill-backup-42",
                                                 ".writer.skill-import-42>writer",
                                                 ".writer.skill-backup-42>writer"}));
  EXPECT_EQ(Read(root() / "writer" / "SKILL.md"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"writer"});
}

TEST_F(SkillImport, SuccessfulReplaceRemovesTheBackup) {
  // No folder name starts with `never`, so every rename goes through to the real operation.
  auto r = ImportSkill(root(), src().string(), true, FailingRename("never"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(Read(root() / "writer" / "SKILL.md"), "new");
  EXPECT_FALSE(fs::exists(root() / "writer" / "old.md"));
  EXPECT_EQ(Entries(), std::vector<std::string>{"writer"});
}

TEST_F(SkillImport, SkillsRootThatCannotBeMadeAnswersTheSystemError) {
  // A file where the skills root must be: the root cannot be created.
  fs::remove_all(root());
  Write(root(), "not a folder");
  // No file operations are passed, so the defaults run and the failure is a real one from the
  // system, reported without an added sentence.
  auto r = ImportSkill(root(), src().string(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

}  // namespace
