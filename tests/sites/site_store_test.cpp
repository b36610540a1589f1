// The site store through the real commands: listing, install, delete,
// candidate reading, template export and opening the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/opener.h"
#include "sites/site_store.h"
#include "sites_support.h"

namespace {

namespace fs = std::filesystem;
using orva::Json;
using sites_test::Call;
using sites_test::TempDir;
using sites_test::WriteFile;

// A data root with no presets installed, so that listings show only the
// files a test puts there.
struct Root {
  TempDir dir;
  fs::path resources() const { return dir.path() / "install"; }
  fs::path sites() const { return dir.path() / "UserData" / "api-sites"; }
  // The presets folder has to exist, because reconciliation fails without it, and it stays empty
  // so that nothing gets installed.
  Root() { fs::create_directories(resources() / "resources" / "api-site-presets"); }
  sites_test::Answer Run(const std::string& cmd, const Json& args = Json::object()) const {
    return Call(cmd, args, dir.path(), resources());
  }
};

std::vector<std::string> Field(const Json& list, const char* field) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item[field].get<std::string>());
  return out;
}

// A file is listed when its name without the extension is a valid id after folding case, and each
// id appears once.
TEST(SiteListing, KeepsValidIdsAndOneFilePerCaseVariant) {
  Root r;
  // The digit start, the single letter, the inner dot, the empty stem and the other extensions are
  // all passed over. Abc.TS stays, since the extension is compared without case.
  for (const char* name : {"Foo.ts", "foo.ts", "Bar.ts", "BAR.ts", "1abc.ts", "a.ts", "a.b.ts", "abc.tsx",
                           "Abc.TS", ".ts", "notes.txt"}) {
    WriteFile(r.sites() / name, std::string("// ") + name);
  }
  // Both names would give valid ids, but only regular files count: the folder and the link are
  // skipped.
  fs::create_directories(r.sites() / "folder.ts");
  fs::create_symlink(r.sites() / "foo.ts", r.sites() / "linked.ts");
  auto a = r.Run("list_api_site_sources");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(Field(a.value, "id"), (std::vector<std::string>{"abc", "bar", "foo"}));
  // A file whose name is already in lower case wins, so foo.ts beats Foo.ts. Without one, BAR.ts
  // is taken over Bar.ts, the order in which their bytes sort.
  EXPECT_EQ(Field(a.value, "fileName"), (std::vector<std::string>{"Abc.TS", "BAR.ts", "foo.ts"}));
  const Json& foo = a.value[2];
  EXPECT_EQ(foo["sourceKind"], "user");
  EXPECT_EQ(foo["source"], "// foo.ts");
  EXPECT_EQ(foo["sourceHash"], orva::sites::Sha256Hex("// foo.ts"));
  std::vector<std::string> keys;
  // Field order is part of the answer, so the keys are collected as they are stored and compared
  // as a list.
  for (const auto& [k, v] : foo.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sourceKind", "fileName", "source", "sourceHash"}));
}

// One unreadable site hides the valid ones too, because the listing returns an error instead of
// leaving the bad file out.
TEST(SiteListing, FailsAsAWholeOnOneBadFile) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  // The first file is one byte over 1 MiB; the second contains 0xFF, a byte that cannot occur in
  // UTF-8.
  const Case cases[] = {
      {std::string(1048577, 'x'), "TypeScript 文件不能超过 1 MiB"},
      {"const a = '\xff';", "TypeScript 文件必须是有效 UTF-8"},
  };
  for (const auto& c : cases) {
    Root r;
    WriteFile(r.sites() / "good.ts", "ok");
    WriteFile(r.sites() / "bad.ts", c.bytes);
    auto a = r.Run("list_api_site_sources");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.want);
  }
  // Exactly 1 MiB passes, so the limit is inclusive.
  Root exact;
  WriteFile(exact.sites() / "big.ts", std::string(1048576, 'x'));
  EXPECT_TRUE(exact.Run("list_api_site_sources").ok);
}

TEST(SiteListing, MissingFolderIsEmptyAndAFileIsRefused) {
  Root r;
  auto empty = r.Run("list_api_site_sources");
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, Json::array());
  // Clears the path in case the folder exists by now, so that a plain file can take its place.
  fs::remove_all(r.sites());
  WriteFile(r.sites(), "not a folder");
  EXPECT_EQ(r.Run("list_api_site_sources").error, "API 站点根路径不是目录");
}

// The id is folded to lower case for both the answer and the file name. The second install,
// spelled "mysite", therefore meets the file of the first and reports an update.
TEST(SiteInstall, NormalisesTheIdAndReportsReplacement) {
  Root r;
  auto first = r.Run("install_api_site_source", {{"siteId", "MySite"}, {"source", "v1"}});
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, (Json{{"id", "mysite"}, {"path", (r.sites() / "mysite.ts").string()}, {"updated", false}}));
  auto second = r.Run("install_api_site_source", {{"siteId", "mysite"}, {"source", "v2"}});
  EXPECT_EQ(second.value["updated"], true);
  EXPECT_EQ(sites_test::ReadFile(r.sites() / "mysite.ts"), "v2");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(r.sites()), fs::directory_iterator()), 1);
}

TEST(SiteInstall, RefusesBadIdsSizesAndTargets) {
  Root r;
  struct Case {
    const char* id;
    std::string source;
    const char* want;
  };
  // "MySite" above shows that capitals alone are no fault, so "NUL" and "COM1" are refused as
  // device names after folding, not for their case.
  const Case cases[] = {
      {"1abc", "x", "API 站点 ID 必须以小写 ASCII 字母开头"},
      {"a", "x", "API 站点 ID 长度必须为 2 到 64 个 ASCII 字符"},
      {"my_site", "x", "API 站点 ID 只能包含小写 ASCII 字母、数字和连字符"},
      {"big", std::string(1048577, 'x'), "API 站点源码不能超过 1 MiB"},
      // Device names of the Windows file system, in any case.
      {"con", "x", "API 站点 ID 不能是系统保留的设备名"},
      {"NUL", "x", "API 站点 ID 不能是系统保留的设备名"},
      {"Aux", "x", "API 站点 ID 不能是系统保留的设备名"},
      {"prn", "x", "API 站点 ID 不能是系统保留的设备名"},
      {"COM1", "x", "API 站点 ID 不能是系统保留的设备名"},
      {"lpt9", "x", "API 站点 ID 不能是系统保留的设备名"},
  };
  for (const auto& c : cases) {
    auto a = r.Run("install_api_site_source", {{"siteId", c.id}, {"source", c.source}});
    EXPECT_EQ(a.error, c.want) << c.id;
  }
  EXPECT_TRUE(r.Run("install_api_site_source", {{"siteId", "big"}, {"source", std::string(1048576, 'x')}}).ok);
  // The reserved names are compared with the whole id: "console" and "nul-site" merely begin like
  // one, "lpt" lacks its digit, and com0 and com10 are not on the list.
  for (const char* near : {"com0", "com10", "lpt", "console", "nul-site"}) {
    EXPECT_TRUE(r.Run("install_api_site_source", {{"siteId", near}, {"source", "x"}}).ok) << near;
  }
  fs::create_directories(r.sites() / "taken.ts");
  EXPECT_EQ(r.Run("install_api_site_source", {{"siteId", "taken"}, {"source", "x"}}).error,
            "用户 API 站点路径不是普通文件");
}

TEST(SiteDelete, MissingAndAmbiguousFiles) {
  Root r;
  EXPECT_EQ(r.Run("delete_user_api_site", {{"siteId", "nosuch"}}).error, "用户 API 站点不存在");
  // Both names fold to the id "dup". Deletion refuses to choose between them and leaves the choice
  // to the user.
  WriteFile(r.sites() / "Dup.ts", "a");
  WriteFile(r.sites() / "DUP.ts", "b");
  EXPECT_EQ(r.Run("delete_user_api_site", {{"siteId", "dup"}}).error,
            "API 站点 dup 存在多个仅大小写不同的源文件，请只保留一个后再删");
  EXPECT_EQ(r.Run("delete_user_api_site", {{"siteId", "9x"}}).error, "API 站点 ID 必须以小写 ASCII 字母开头");
}

// File, secret and request spell the id differently, and all of them meet at "gone". The secrets
// go with the file, so a site installed later under the same id does not inherit them.
TEST(SiteDelete, RemovesTheFileAndTheSecrets) {
  if (!sites_test::HaveKeyring()) GTEST_SKIP() << "no private keyring";
  Root r;
  WriteFile(r.sites() / "Gone.ts", "bye");
  ASSERT_TRUE(r.Run("set_api_site_secret", {{"siteId", "gone"}, {"inputKey", "apiKey"}, {"value", "k-1"}}).ok);
  auto a = r.Run("delete_user_api_site", {{"siteId", "GONE"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(fs::exists(r.sites() / "Gone.ts"));
  auto left = r.Run("get_api_site_secrets", {{"siteId", "gone"}, {"inputKeys", {"apiKey"}}});
  EXPECT_EQ(left.value, Json::object());
}

TEST(SiteDelete, RestoresTheFileWhenTheSecretsCannotBeRemoved) {
  if (!sites_test::HaveKeyring()) GTEST_SKIP() << "no private keyring";
  Root r;
  WriteFile(r.sites() / "kept.ts", "original bytes");
  // A corrupt index makes the removal of the site's secrets fail.
  int status = 0;
  // Written with the keyring's own tool, because the commands would not store an index of this
  // form.
  sites_test::Shell("printf 'not json' | secret-tool store --label=x service com.brennwick.kestrelpalvo.api-sites "
                    "account kept/__index",
                    &status);
  ASSERT_EQ(status, 0);
  auto a = r.Run("delete_user_api_site", {{"siteId", "kept"}});
  // The secret store's error reaches the caller unchanged, and the check after it proves that the
  // file has its old content again.
  EXPECT_EQ(a.error, "系统凭据库中的 API 站点索引已损坏");
  EXPECT_EQ(sites_test::ReadFile(r.sites() / "kept.ts"), "original bytes");
  // The keyring outlives this test's folder, so the broken index has to be cleared by hand.
  sites_test::Shell("secret-tool clear service com.brennwick.kestrelpalvo.api-sites account kept/__index");
}

TEST(SiteCandidate, NeedsAnAbsoluteTsPathToARegularFile) {
  Root r;
  WriteFile(r.dir.path() / "pick" / "site.ts", "export const vendor = {};");
  fs::create_directories(r.dir.path() / "pick" / "folder.ts");
  struct Case {
    std::string path;
    bool ok;
    const char* want;
  };
  // site.txt does not exist, yet the answer is about its extension, so the form of the path is
  // checked before the disk is touched. site.TS passes the extension check, which ignores case,
  // and fails only because the disk tells it apart from site.ts.
  const Case cases[] = {
      {"pick/site.ts", false, "候选 API 站点路径必须是绝对路径"},
      {(r.dir.path() / "pick" / "site.txt").string(), false, "候选 API 站点必须是 .ts 文件"},
      {(r.dir.path() / "pick" / "folder.ts").string(), false, "所选路径不是普通 TypeScript 文件"},
      {(r.dir.path() / "pick" / "site.TS").string(), false,
       "无法读取 TypeScript 文件信息: No such file or directory (os error 2)"},
      {(r.dir.path() / "pick" / "site.ts").string(), true, ""},
  };
  for (const auto& c : cases) {
    auto a = r.Run("read_api_site_candidate", {{"path", c.path}});
    EXPECT_EQ(a.ok, c.ok) << c.path;
    if (c.ok) EXPECT_EQ(a.value, "export const vendor = {};");
    else EXPECT_EQ(a.error, c.want);
  }
}

// Called without a resources folder, so the template comes from the default place and not from a
// test file.
TEST(SiteTemplate, ExportsTheInstalledBlankSite) {
  TempDir d;
  // Nothing has created "out" yet; the export has to make the missing parent folder.
  fs::path target = d.path() / "out" / "mine.ts";
  auto a = Call("export_api_site_template", {{"targetPath", target.string()}}, d.path());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, target.string());
  std::string text = sites_test::ReadFile(target);
  EXPECT_NE(text.find("export const vendor"), std::string::npos);
  EXPECT_EQ(orva::sites::ExtractVendorVersion(text), "0.1.0");
  fs::create_directories(d.path() / "dir.ts");
  EXPECT_EQ(Call("export_api_site_template", {{"targetPath", (d.path() / "dir.ts").string()}}, d.path()).error,
            "模板导出目标不是普通文件");
  EXPECT_EQ(Call("export_api_site_template", {{"targetPath", "rel.ts"}}, d.path()).error, "模板导出路径必须是绝对路径");
  EXPECT_EQ(Call("export_api_site_template", {{"targetPath", (d.path() / "x.js").string()}}, d.path()).error,
            "模板导出目标必须是 .ts 文件");
  // The extra argument names a resources folder that holds no template. The target is valid, so
  // the error concerns the source and carries its own prefix.
  EXPECT_EQ(Call("export_api_site_template", {{"targetPath", target.string()}}, d.path(), d.path()).error,
            "API 站点空白模板不可用: 无法读取 TypeScript 文件信息: No such file or directory (os error 2)");
}

// Records each target instead of opening it, also when it is told to fail, so a test can check
// what would have been opened.
class RecordingOpener : public orva::platform::Opener {
 public:
  std::vector<std::string> opened;
  bool fail = false;
  orva::Status Open(const std::string& target) override {
    opened.push_back(target);
    if (fail) return orva::Err("no handler");
    return orva::Ok();
  }
  orva::Status Reveal(const fs::path&) override { return orva::Ok(); }
};

TEST(SiteFolder, OpensTheCreatedFolderAsOneArgument) {
  Root r;
  RecordingOpener opener;
  // The opener is declared before the scope and so outlives it, since locals are destroyed in
  // reverse order.
  orva::platform::TEST_ScopedOpener scope(&opener);
  auto a = r.Run("open_api_sites_dir");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, r.sites().string());
  EXPECT_TRUE(fs::is_directory(r.sites()));
  // The whole path arrives as a single string in a single call, and the folder, which did not
  // exist before, has been created by then.
  EXPECT_EQ(opener.opened, std::vector<std::string>{r.sites().string()});
  opener.fail = true;
  EXPECT_EQ(r.Run("open_api_sites_dir").error, "无法打开用户 API 站点目录: no handler");
}

// 77 and 5 are passed in and become part of the temporary name, followed by a counter. Fixing them
// lets the test occupy all 32 names from 0 to 31 in advance.
TEST(SiteAtomicWrite, GivesUpAfterThirtyTwoTakenTemporaryNames) {
  TempDir d;
  fs::path target = d.path() / "x.ts";
  for (int i = 0; i < 32; ++i) WriteFile(d.path() / (".x.ts.tmp.77.5." + std::to_string(i)), "");
  auto t = orva::sites::CreateSiteTempFile(target, 77, 5);
  EXPECT_EQ(t.error(), "无法分配 API 站点临时文件");
  // Only the last name is freed, so success now proves that the counter really gets as far as 31.
  fs::remove(d.path() / ".x.ts.tmp.77.5.31");
  auto last = orva::sites::CreateSiteTempFile(target, 77, 5);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->path, d.path() / ".x.ts.tmp.77.5.31");
  // The caller owns the open descriptor and has to close it.
  close(last->fd);
  EXPECT_EQ(orva::sites::WriteSiteFileAtomic("x.ts", "a").error(), "API 站点目标路径缺少父目录");
}

// The search starts at the vendor or meta declaration and moves on past values that do not
// qualify, so an empty version does not hide a good one after it.
TEST(VendorVersion, ReadsTheFirstWellFormedVersionAfterTheVendor) {
  struct Case {
    const char* source;
    std::optional<std::string> want;
  };
  // Blanks around the value are trimmed and three kinds of quote are accepted. The long value has
  // 33 characters and is refused. "myversion", "$version" and "_version" only end in the word,
  // "version = '3'" lacks the colon, and the last string is never closed.
  const Case cases[] = {
      {"const vendor = { version :  ' 2.1.0 ' }", "2.1.0"},
      {"const vendor = { myversion: '1', version: \"3\" }", "3"},
      {"const vendor = { version: `4.0` }", "4.0"},
      {"const vendor = { version: '' }", std::nullopt},
      {"const vendor = { version: '', other: 1, version: '5' }", "5"},
      {"const vendor = { version: '123456789012345678901234567890123' }", std::nullopt},
      {"version: '1.0'; const vendor = {}", std::nullopt},
      {"export const meta = { version: '7.1' }", "7.1"},
      {"const vendor = { $version: '1', _version: '2', version = '3' }", std::nullopt},
      {"const vendor = { version: '9", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orva::sites::ExtractVendorVersion(c.source), c.want) << c.source;
  }
}

}  // namespace
