/*
 * Tests finding the draft folder, preparing and writing drafts inside it, and opening folders.
 * Disk effects are checked on real temporary folders, and refusals are checked twice: by their
 * exact text and by the absence of any file they could have left. The variable lookup and the
 * system opener are replaced, so neither the user's own folders nor a desktop is touched.
 */
#include "media/jianying.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/opener.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace orva::media {
namespace {

using ::orva::testing::TempDir;
// A reference to the function, giving it a short local name.
constexpr auto& Read = ::orva::testing::ReadFile;

TEST(JianyingTest, DetectsTheFirstExistingCandidate) {
  TempDir t;
  std::map<std::string, std::string> env = {{"LOCALAPPDATA", (t.path() / "local").string()},
                                            {"HOME", (t.path() / "home").string()}};
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_FALSE(JyDetectDraftRoot(lookup).has_value());  // nothing there: null, no error
  fs::create_directories(t.path() / "home" / "Documents" / "JianyingPro Drafts");
  EXPECT_EQ(*JyDetectDraftRoot(lookup), (t.path() / "home/Documents/JianyingPro Drafts").string());
  fs::create_directories(t.path() / "local" / "JianyingPro Drafts");
  // The folder made later wins although the other still exists: the order of the candidates
  // decides, not their age.
  EXPECT_EQ(*JyDetectDraftRoot(lookup), (t.path() / "local/JianyingPro Drafts").string());
}

TEST(JianyingTest, PrepareAndWriteDrafts) {
  TempDir t;
  std::string root = (t.path() / "drafts").string();
  // A path is no draft name: "x/终版" and "y/终版" would share one folder.
  for (const char* bad : {"..", "", ".", "a/..", "..\\第一集", "x/终版", "y\\终版", "终版/"}) {
    auto r = JyPrepareDraft(root, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "非法草稿名");
  }
  // The refused names must not even have created the root.
  EXPECT_FALSE(fs::exists(root));
  auto dir = JyPrepareDraft(root, "第一集");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, root + "/第一集");
  EXPECT_TRUE(fs::is_directory(*dir + "/voices"));

  auto w = JyWriteBytes(*dir, "ksp_draft/mat_001.png", "PNG");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(Read(*w), "PNG");
  // A second prepare reuses the folder and keeps its files.
  ASSERT_TRUE(JyPrepareDraft(root, "第一集").ok());
  // The path is spelled out here to show where the earlier write landed.
  EXPECT_EQ(Read(*dir + "/ksp_draft/mat_001.png"), "PNG");

  auto out = JyWriteBytes(*dir, "../escape.json", "{}");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "非法路径（绝对/盘符/父目录段）: ../escape.json");
  // This is where the parent segment would have led.
  EXPECT_FALSE(fs::exists(root + "/escape.json"));

  // Links in the draft folders that lead out are not followed.
  fs::create_directories(t.path() / "outside");
  // A relative link is resolved from the folder that holds it, so one step up from the root and
  // two from the draft both reach "outside".
  fs::create_symlink("../outside", fs::path(root) / "linked");
  // Its target does not exist yet, so a check that only looks at existing files would miss it, and
  // writing through the link would create x.png outside.
  fs::create_symlink("../../outside/x.png", fs::path(*dir) / "dangling.png");
  // The error names "voices" because that subfolder would have been made through the link.
  EXPECT_EQ(JyPrepareDraft(root, "linked").error(), "非法路径（越出根目录）: linked/voices");
  EXPECT_EQ(JyWriteBytes(*dir, "dangling.png", "PNG").error(), "非法路径（越出根目录）: dangling.png");
  EXPECT_TRUE(fs::is_empty(t.path() / "outside"));
}

// Keeps each target instead of opening it, so the test can see what got through.
class RecordingOpener : public platform::Opener {
 public:
  Status Open(const std::string& target) override {
    opened.push_back(target);
    return Ok();
  }
  Status Reveal(const fs::path&) override { return Ok(); }
  std::vector<std::string> opened;
};

TEST(JianyingTest, OpensOnlyExistingFolders) {
  TempDir t;
  // An existing file shows that existence alone is not enough; the target must be a folder.
  std::ofstream(t.path() / "file.exe") << "x";
  RecordingOpener fake;
  platform::TEST_ScopedOpener scope(&fake);
  for (std::string bad : {(t.path() / "file.exe").string(), std::string("relative/dir"),
                          (t.path() / "missing").string()}) {
    auto r = JyOpenDir(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "只能打开已存在的文件夹：" + bad);
  }
  EXPECT_TRUE(JyOpenDir(t.path().string()).ok());
  // A single entry proves that none of the three refused targets reached the opener.
  EXPECT_EQ(fake.opened, std::vector<std::string>{t.path().string()});
}

}  // namespace
}  // namespace orva::media
