// Preset reconciliation on real folders: first start, program updates,
// user copies that are newer, retired presets and the state file's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sites/presets.h"
#include "sites_support.h"

namespace {

namespace fs = std::filesystem;
using orva::sites::PresetPaths;
using orva::sites::ReconcilePresets;
using sites_test::ReadFile;
using sites_test::TempDir;
using sites_test::WriteFile;

// `body` follows the version line, so two copies with the same version still differ in text and a
// test can tell which one survived.
std::string Site(const std::string& version, const std::string& body = "") {
  return "export const vendor = { version: '" + version + "' };\n" + body;
}

// Gives each test its own folder tree. Only the presets folder is made up front, because
// reconciliation fails without it, while a missing sites folder or state file is normal on a first
// start. `dir` has to stay declared before `paths`, whose initialiser reads it.
struct Fixture {
  TempDir dir;
  PresetPaths paths{dir.path() / "presets", dir.path() / "sites", dir.path() / "state" / "api-site-presets.json"};
  Fixture() { fs::create_directories(paths.presets_dir); }
  void Preset(const std::string& id, const std::string& text) { WriteFile(paths.presets_dir / (id + ".ts"), text); }
  void User(const std::string& id, const std::string& text) { WriteFile(paths.sites_dir / (id + ".ts"), text); }
  std::string UserText(const std::string& id) { return ReadFile(paths.sites_dir / (id + ".ts")); }
  void State(const std::string& text) { WriteFile(paths.state_file, text); }
};

TEST(PresetReconcile, FirstStartInstallsPresetsUnlessTheUserHoldsNewer) {
  Fixture f;
  f.Preset("alpha", Site("1.2.0", "preset"));
  f.Preset("beta", Site("1.2.0", "preset"));
  f.Preset("gamma", "no version preset");
  f.Preset("delta", Site("1.2.0", "preset"));
  // Versions compare by number and not as text: 10 is above 2 in the second place, although
  // "1.10.0" sorts before "1.2.0" as a string.
  f.User("alpha", Site("1.10.0", "user"));  // strictly newer: kept
  f.User("beta", Site("1.2.0", "user"));    // equal: replaced
  f.User("gamma", Site("9.0.0", "user"));   // preset without version: replaced
  ASSERT_TRUE(ReconcilePresets(f.paths, "1.0.0").ok());
  EXPECT_EQ(f.UserText("alpha"), Site("1.10.0", "user"));
  EXPECT_EQ(f.UserText("beta"), Site("1.2.0", "preset"));
  EXPECT_EQ(f.UserText("gamma"), "no version preset");
  EXPECT_EQ(f.UserText("delta"), Site("1.2.0", "preset"));
  auto presets = orva::sites::ScanApiSiteDir(f.paths.presets_dir);
  // The key is built from the program version and the scanned presets, so a change in either makes
  // the next run reconcile again.
  std::string key = orva::sites::PresetPackageKey("1.0.0", *presets);
  // The exact bytes are checked: two-space indent, sorted ids and no newline at the end. alpha is
  // listed as managed even though the user's newer copy was kept.
  EXPECT_EQ(ReadFile(f.paths.state_file),
            "{\n  \"schemaVersion\": 1,\n  \"packageKey\": \"" + key +
                "\",\n  \"managedIds\": [\n    \"alpha\",\n    \"beta\",\n    \"delta\",\n    \"gamma\"\n  ]\n}");
}

// The stored package key decides whether anything is done. A run with the same key leaves a
// deleted site alone; a new program version changes the key and brings it back, although the
// preset itself is the same.
TEST(PresetReconcile, SameKeyChangesNothingAndAnUpdateRunsOnce) {
  Fixture f;
  f.Preset("alpha", Site("1.0.0"));
  ASSERT_TRUE(ReconcilePresets(f.paths, "1.0.0").ok());
  fs::remove(f.paths.sites_dir / "alpha.ts");
  ASSERT_TRUE(ReconcilePresets(f.paths, "1.0.0").ok());
  EXPECT_FALSE(fs::exists(f.paths.sites_dir / "alpha.ts"));  // stays deleted until the key changes
  ASSERT_TRUE(ReconcilePresets(f.paths, "1.0.1").ok());
  EXPECT_EQ(f.UserText("alpha"), Site("1.0.0"));
}

// A site is removed only if the old state lists it as managed and the package no longer ships it.
// beta meets both conditions, while mine was never managed and stays.
TEST(PresetReconcile, RemovesRetiredPresetsOnly) {
  Fixture f;
  f.Preset("alpha", Site("1.0.0"));
  f.Preset("gamma", Site("1.0.0"));
  // The state says "beta" and the file is Beta.ts, so the match between id and file must ignore
  // case.
  f.User("Beta", "old preset copy");
  f.User("mine", "the user's own site");
  // 64 letters make a well-formed key that differs from the computed one, so the state is accepted
  // and reconciliation runs.
  f.State("{\"schemaVersion\":1,\"packageKey\":\"" + std::string(64, 'a') + "\",\"managedIds\":[\"alpha\",\"beta\"]}");
  ASSERT_TRUE(ReconcilePresets(f.paths, "2.0.0").ok());
  EXPECT_FALSE(fs::exists(f.paths.sites_dir / "Beta.ts"));
  EXPECT_TRUE(fs::exists(f.paths.sites_dir / "mine.ts"));
  EXPECT_TRUE(fs::exists(f.paths.sites_dir / "gamma.ts"));
  // The new state lists what this package ships: beta is dropped and gamma, which the old state
  // did not know, is added.
  EXPECT_NE(ReadFile(f.paths.state_file).find("\"managedIds\": [\n    \"alpha\",\n    \"gamma\"\n  ]"),
            std::string::npos);
}

// A state that cannot be read with certainty stops the run and stays on disk byte for byte,
// instead of being taken for a first start and overwritten.
TEST(PresetReconcile, RefusesBadStateFilesAndKeepsThem) {
  const std::string key(64, 'b');
  struct Case {
    std::string state;
    const char* want;
  };
  // The wanted text is a prefix, since some messages go on with the parser's detail. In the third
  // case substr(1) leaves a key of 63 characters. The last state is 64 KiB plus one byte of
  // blanks, whose size message shows that the length is checked before parsing.
  const Case cases[] = {
      {"{\"schemaVersion\":1,\"packageKey\":\"" + key + "\",\"managedIds\":[\"9lives\"]}",
       "API 站点 ID 必须以小写 ASCII 字母开头"},
      {"{\"schemaVersion\":2,\"packageKey\":\"" + key + "\",\"managedIds\":[]}", "不支持的 API 站点 preset 状态版本: 2"},
      {"{\"schemaVersion\":1,\"packageKey\":\"" + key.substr(1) + "\",\"managedIds\":[]}", "API 站点 preset 包状态键无效"},
      {"{\"schemaVersion\":1,\"packageKey\":\"" + key + "\",\"managedIds\":[]} x",
       "API 站点 preset 状态格式无效: "},
      {"{\"schemaVersion\":1,\"packageKey\":\"" + key + "\"}", "API 站点 preset 状态格式无效: missing field `managedIds`"},
      {"{\"schemaVersion\":1,\"schemaVersion\":1,\"packageKey\":\"" + key + "\",\"managedIds\":[]}",
       "API 站点 preset 状态格式无效: duplicate field `schemaVersion`"},
      {"{\"schemaVersion\":-1,\"packageKey\":\"" + key + "\",\"managedIds\":[]}", "API 站点 preset 状态格式无效: "},
      {std::string(65537, ' '), "API 站点 preset 状态文件异常过大"},
  };
  // A fresh fixture for each case keeps the files of one from reaching the next.
  for (const auto& c : cases) {
    Fixture f;
    f.Preset("alpha", Site("1.0.0"));
    f.State(c.state);
    auto st = ReconcilePresets(f.paths, "1.0.0");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind(c.want, 0), 0u) << st.error();
    EXPECT_EQ(ReadFile(f.paths.state_file), c.state);
  }
}

TEST(PresetReconcile, FolderShapesThatFail) {
  Fixture folder_state;
  // Puts a folder where the state file belongs, which must not be mistaken for a missing state.
  fs::create_directories(folder_state.paths.state_file);
  EXPECT_EQ(ReconcilePresets(folder_state.paths, "1").error(), "API 站点 preset 状态路径不是普通文件");

  Fixture no_presets;
  fs::remove_all(no_presets.paths.presets_dir);
  EXPECT_EQ(ReconcilePresets(no_presets.paths, "1").error(),
            "无法读取安装包 API 站点 preset 目录信息: No such file or directory (os error 2)");

  Fixture linked;
  fs::remove_all(linked.paths.presets_dir);
  fs::create_directories(linked.dir.path() / "real");
  // The link leads to an existing folder and is still refused, because the root itself has to be a
  // real directory.
  fs::create_directory_symlink(linked.dir.path() / "real", linked.paths.presets_dir);
  EXPECT_EQ(ReconcilePresets(linked.paths, "1").error(), "安装包 API 站点 preset 根路径必须是真实目录");

  // A failed preset write leaves no state, so the next listing tries again.
  Fixture blocked;
  blocked.Preset("alpha", Site("1.0.0"));
  // A folder named alpha.ts occupies the target, so the install of this preset cannot succeed.
  fs::create_directories(blocked.paths.sites_dir / "alpha.ts");
  EXPECT_EQ(ReconcilePresets(blocked.paths, "1").error(), "无法安装 preset API 站点 alpha: 用户 API 站点路径不是普通文件");
  EXPECT_FALSE(fs::exists(blocked.paths.state_file));
}

// Starts from an empty data root and runs only the listing command, which shows that listing
// itself triggers reconciliation and writes the state file.
TEST(PresetReconcile, ListingInstallsTheShippedPresets) {
  TempDir d;
  auto a = sites_test::Call("list_api_site_sources", orva::Json::object(), d.path());
  ASSERT_TRUE(a.ok) << a.error;
  std::vector<std::string> ids;
  for (const auto& site : a.value) ids.push_back(site["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "oiovideo", "openai", "openai-compatible"}));
  EXPECT_TRUE(fs::exists(d.path() / "UserData" / "state" / "api-site-presets.json"));
}

}  // namespace
