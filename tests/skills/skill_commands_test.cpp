// The skills commands through the real host (build/hostcall) with the data
// root, resource folder and HOME in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "skills_test_util.h"

namespace {

namespace fs = std::filesystem;
using orva::Json;
using orva::skills::testing::Hostcall;
using orva::skills::testing::Read;
using orva::skills::testing::TempDir;
using orva::skills::testing::Write;

// Each test gets its own temporary tree: `app` serves as executable and resource folder and `home`
// as HOME, which puts the skills root at app/UserData/skills.
class SkillCommands : public testing::Test {
 protected:
  fs::path exe() const { return dir_.path() / "app"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path skills() const { return exe() / "UserData" / "skills"; }
  // The answer comes back as one string, so tests compare the host's exact text, JSON key order
  // included.
  std::string Call(const std::string& cmd, const Json& args, const std::string& env = "") {
    return Hostcall(exe(), home(), cmd, args.dump(), env);
  }
  void SetUp() override {
    fs::create_directories(exe());
    fs::create_directories(home());
  }
  // Names in the skills root that an import leaves behind (staging, backup).
  std::vector<std::string> Leftovers() const {
    // The iterator throws when the skills root is missing, so a command that creates it must have
    // run first.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(skills())) {
      // The mark sits after the skill's name, as in `.writer.skill-import-42` and
      // `.writer.skill-backup-42`, so it is searched for anywhere in the entry name.
      if (e.path().filename().string().find(".skill-") != std::string::npos) {
        out.push_back(e.path().filename().string());
      }
    }
    return out;
  }
  TempDir dir_;
};

TEST_F(SkillCommands, SkillsDirAnswersTheRootAndRecordsTheLayout) {
  EXPECT_EQ(Call("skills_dir", Json::object()), "OK " + Json(skills().string()).dump());
  EXPECT_TRUE(fs::is_directory(skills()));
  // The marker is written even though this test has no earlier skills to move.
  EXPECT_EQ(Read(exe() / "UserData" / "state" / "skills-layout-v1"), "1");
}

TEST_F(SkillCommands, SkillRootsListsAppRootAndExistingHomeFolders) {
  // SetUp does not create the skills root, yet it is reported as available, so the command must
  // have made it before answering.
  EXPECT_EQ(Call("skill_roots", {{"includeSystem", false}}),
            "OK " + Json::array({{{"path", skills().string()},
                                  {"source", "app"},
                                  {"writable", true},
                                  {"available", true}}})
                        .dump());

  // Sets up three states: `.agent` is missing, `.agents/skills` is a folder and `.codex/skills` is
  // a file. All three are listed, but only the real folder counts as available.
  fs::create_directories(home() / ".agents" / "skills");
  Write(home() / ".codex" / "skills", "a file, not a folder");
  // The order of the roots matters too, because the whole array is compared as text.
  const Json expected = Json::array(
      {{{"path", skills().string()}, {"source", "app"}, {"writable", true}, {"available", true}},
       {{"path", (home() / ".agent/skills").string()}, {"source", "agent"}, {"writable", false}, {"available", false}},
       {{"path", (home() / ".agents/skills").string()}, {"source", "agents"}, {"writable", false}, {"available", true}},
       {{"path", (home() / ".codex/skills").string()}, {"source", "codex"}, {"writable", false}, {"available", false}}});
  EXPECT_EQ(Call("skill_roots", {{"includeSystem", true}}), "OK " + expected.dump());
  // An empty USERPROFILE is no home folder: HOME is used.
  EXPECT_EQ(Call("skill_roots", {{"includeSystem", true}}, "USERPROFILE="), "OK " + expected.dump());
  // Listing never creates a home-folder root.
  EXPECT_FALSE(fs::exists(home() / ".agent"));

  // rfind with position 0 is a prefix test, so the rest of the message may vary. A missing
  // `includeSystem` is an error and does not default to false.
  EXPECT_EQ(Call("skill_roots", Json::object()).rfind("ERR invalid args `includeSystem`", 0), 0u);
}

TEST_F(SkillCommands, ImportPreviewReplaceAndNoLeftovers) {
  const fs::path src = dir_.path() / "picked" / "writer";
  Write(src / "SKILL.md", "---\nname: writer\n---\n# 写手\n");
  Write(src / "refs" / "tone.md", "语气 v1");
  Write(src / "old-only.md", "only in v1");

  // A preview must not install anything: if it did, the import that follows without
  // `replaceExisting` would be refused.
  EXPECT_EQ(Call("preview_skill_import", {{"src", src.string()}}),
            R"(OK {"name":"writer","replacesExisting":false})");
  // Blanks and the newline around the path have to be trimmed, or no folder of that name would be
  // found.
  EXPECT_EQ(Call("import_skill_path", {{"src", "  " + src.string() + "\n"}}), R"(OK "writer")");
  EXPECT_EQ(Read(skills() / "writer" / "refs" / "tone.md"), "语气 v1");

  EXPECT_EQ(Call("preview_skill_import", {{"src", src.string()}}),
            R"(OK {"name":"writer","replacesExisting":true})");
  const std::string exists = "ERR 技能「writer」已存在，请确认替换后再导入";
  // A missing flag, a null flag and the folder-only command are all treated as no consent to
  // replace, and give the same refusal.
  EXPECT_EQ(Call("import_skill_path", {{"src", src.string()}}), exists);
  EXPECT_EQ(Call("import_skill_path", {{"src", src.string()}, {"replaceExisting", nullptr}}), exists);
  EXPECT_EQ(Call("import_skill_dir", {{"src", src.string()}}), exists);

  // Dropping a file from the source tells a replacement from a merge: a merge would leave the
  // installed `old-only.md` in place.
  fs::remove(src / "old-only.md");
  Write(src / "refs" / "tone.md", "语气 v2");
  EXPECT_EQ(Call("import_skill_path", {{"src", src.string()}, {"replaceExisting", true}}), R"(OK "writer")");
  EXPECT_EQ(Read(skills() / "writer" / "refs" / "tone.md"), "语气 v2");
  EXPECT_FALSE(fs::exists(skills() / "writer" / "old-only.md"));
  EXPECT_TRUE(Leftovers().empty());

  // The installed skill itself cannot be imported again.
  EXPECT_EQ(Call("import_skill_path", {{"src", (skills() / "writer").string()}, {"replaceExisting", true}}),
            "ERR 该技能已在用户技能目录中，无需重复导入");
}

TEST_F(SkillCommands, SingleMarkdownFileBecomesSkillMd) {
  const fs::path file = dir_.path() / "Guide.md";
  // Combines a byte order mark, CRLF line ends, a capitalised key with a blank before the colon,
  // and a quoted value. `"My/Skill?"` loses its quotes, the slash and the question mark, giving
  // `MySkill`.
  Write(file, "\xEF\xBB\xBF---\r\ntitle: x\r\nName : \"My/Skill?\"\r\n---\r\n正文\r\n");
  EXPECT_EQ(Call("import_skill_path", {{"src", file.string()}}), R"(OK "MySkill")");
  // The content is copied byte for byte, mark and CRLF included; only the file name changes from
  // Guide.md to SKILL.md.
  EXPECT_EQ(Read(skills() / "MySkill" / "SKILL.md"), Read(file));
}

TEST_F(SkillCommands, BadSourcesAreRefusedBeforeAnyCopy) {
  const fs::path d = dir_.path();
  fs::create_directories(d / "empty-skill");
  Write(d / "qv" / "SKILL.md", "# built-in name");
  // The trailing dot must not get a reserved name past the check, though the message still quotes
  // the name as it was given.
  Write(d / "Palvorium." / "SKILL.md", "# built-in name with trailing dot");
  Write(d / "notes.txt", "text");
  Write(d / "loose.md", "# loose");
  // Each row breaks one rule. `loose.md` is refused because `import_skill_dir` takes only folders;
  // a Markdown file goes through `import_skill_path`.
  struct Case {
    const char* command;
    fs::path src;
    const char* answer;
  } cases[] = {
      {"import_skill_path", d / "empty-skill", "ERR 该文件夹缺少 SKILL.md，不是有效技能"},
      {"import_skill_path", d / "qv", "ERR 技能名称「qv」为软件保留名称，不能导入或覆盖"},
      {"preview_skill_import", d / "qv", "ERR 技能名称「qv」为软件保留名称，不能导入或覆盖"},
      {"import_skill_path", d / "Palvorium.", "ERR 技能名称「Palvorium.」为软件保留名称，不能导入或覆盖"},
      {"import_skill_path", d / "notes.txt", "ERR 单文件技能只支持 .md 文件"},
      {"preview_skill_import", d / "missing", "ERR 选择的技能路径不存在"},
      {"import_skill_dir", d / "loose.md", "ERR 源路径不是有效技能文件夹"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.command, {{"src", c.src.string()}}), c.answer) << c.command << " " << c.src;
  }
  // is_empty throws on a missing path, so this also shows that the root exists after refused
  // commands and holds no staging folder.
  EXPECT_TRUE(fs::is_empty(skills()));
}

TEST_F(SkillCommands, LinksAndSpecialFilesAreNotCopied) {
  const fs::path src = dir_.path() / "linked";
  Write(src / "SKILL.md", "# linked");
  Write(dir_.path() / "private" / "id_key", "secret");
  // The linked key and the pipe both end in `.md`, so their extension cannot be the reason they
  // are left out.
  fs::create_symlink(dir_.path() / "private" / "id_key", src / "key.md");
  fs::create_directory_symlink(dir_.path() / "private", src / "private");
  // A copy that simply opened the pipe for reading would block until a writer appeared, so the
  // file type has to be checked first.
  ASSERT_EQ(::mkfifo((src / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(Call("import_skill_dir", {{"src", src.string()}}), R"(OK "linked")");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(skills() / "linked")) names.push_back(e.path().filename());
  // Comparing the full listing catches a link copied as a link as well as one copied as its
  // target's content. The import still succeeds: such entries are skipped, not treated as errors.
  EXPECT_EQ(names, std::vector<std::string>{"SKILL.md"});

  // SKILL.md itself must be a regular file.
  const fs::path link_skill = dir_.path() / "link-skill";
  fs::create_directories(link_skill);
  fs::create_symlink(dir_.path() / "private" / "id_key", link_skill / "SKILL.md");
  // The link points to a regular file and is still refused, so the check looks at the entry itself
  // and not at its target.
  EXPECT_EQ(Call("import_skill_path", {{"src", link_skill.string()}}),
            "ERR SKILL.md 不是普通文件，不能作为技能导入");
  EXPECT_FALSE(fs::exists(skills() / "link-skill"));
}

TEST_F(SkillCommands, FolderHoldingTheSkillsRootIsRefused) {
  // With a SKILL.md present, the refusal cannot come from the check for a missing one.
  Write(exe() / "SKILL.md", "# not a skill folder");
  // Creates the skills root inside the folder about to be picked; the answer itself is not needed.
  // Importing that folder would mean copying it into its own subfolder.
  Call("skills_dir", Json::object());
  const std::string text = "ERR 所选文件夹包含用户技能目录，不能作为技能导入";
  EXPECT_EQ(Call("preview_skill_import", {{"src", exe().string()}}), text);
  EXPECT_EQ(Call("import_skill_path", {{"src", exe().string()}}), text);
  EXPECT_TRUE(fs::is_empty(skills()));
}

}  // namespace
