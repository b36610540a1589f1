// The online catalogue against a local HTTPS folder (a test CA made here),
// with packages signed by the minisign tool under keys made at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sites/site_records.h"
#include "net/http_client.h"
#include "sites/online_catalog.h"
#include "sites/site_store.h"
#include "sites_support.h"
#include "support/https_fake.h"

namespace {

namespace fs = std::filesystem;
using orva::Json;
using orva::sites::OnlineSiteEntry;
using sites_test::Shell;
using sites_test::TempDir;
using sites_test::WriteFile;

// Single quotes keep spaces and shell metacharacters in the path literal; the path itself must
// hold no single quote, which would end the quoting.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// One server, one certificate set and one pair of signing keys serve the whole suite. The tests
// therefore share the www folder and stay apart by publishing under different file names, while
// the manifest tests each put manifest.json into the state they need.
class OnlineCatalog : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const fs::path& d = dir_->path();
    fs::create_directories(d / "www");
    int st = orva::testing::MakeTestCertificates(d, "orva-test-ca");
    // Both steps report through st, so the single assertion below covers certificates and keys
    // alike. -W makes secret keys without a password, which keeps minisign from prompting here and
    // later in Publish.
    if (st == 0) {
      Shell("cd " + Q(d) +
                " && minisign -G -W -p good.pub -s good.key >/dev/null && minisign -G -W -p other.pub -s other.key >/dev/null",
            &st);
    }
    ASSERT_EQ(st, 0) << "certificate or key generation failed";
    // The path given here has to match the one in folder_, from which the entries' addresses are
    // built. The port is known only after the start, so folder_ cannot be a constant.
    const int port = server_.Start(d / "www", d / "srv.pem", d / "srv.key", {"--folder", "/palvo-releases/api-sites/"});
    ASSERT_NE(port, 0) << "server did not start";
    folder_ = "https://127.0.0.1:" + std::to_string(port) + "/palvo-releases/api-sites/";
    orva::net::TEST_TrustCaFile((d / "ca.pem").string());
  }

  static void TearDownTestSuite() {
    orva::net::TEST_TrustCaFile("");
    // The server was started on files inside dir_, so it stops before the folder object is
    // deleted.
    server_.Stop();
    delete dir_;
  }

  static fs::path www() { return dir_->path() / "www"; }
  // Encodes the whole .pub file, not just its key line, as one unbroken line of base64, because
  // -w0 turns off wrapping.
  static std::string PubKey(const char* name) {
    return Shell("base64 -w0 " + Q(dir_->path() / (std::string(name) + ".pub")));
  }
  // Only the "good" key is configured, so a signature made with "other" is well formed and still
  // has to be refused.
  orva::sites::OnlineCatalogSettings Settings() const { return {folder_, PubKey("good")}; }

  // Publishes `text` as <name> signed by `key` ("good" or "other"); answers its entry.
  static OnlineSiteEntry Publish(const std::string& name, const std::string& text, const char* key = "good",
                                 const std::string& flags = "") {
    // The file must exist before minisign signs it. The hash below is taken from `text` and not
    // from the disk, so a test can overwrite the published file afterwards and still hold an entry
    // that describes the original.
    WriteFile(www() / name, text);
    fs::path sig = dir_->path() / (name + ".minisig");
    int st = 0;
    // -t sets the trusted comment to "site <name>", the text that the altered-comment case later
    // searches for. The signature file lies outside www, since clients get the signature from the
    // entry.
    Shell("minisign -S " + flags + " -s " + Q(dir_->path() / (std::string(key) + ".key")) + " -m " +
              Q(www() / name) + " -x " + Q(sig) + " -t 'site " + name + "' >/dev/null",
          &st);
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // return an entry.
    EXPECT_EQ(st, 0);
    OnlineSiteEntry e;
    e.version = "1.0.0";
    e.url = folder_ + name;
    e.sha256 = orva::sites::Sha256Hex(text);
    e.signature = Shell("base64 -w0 " + Q(sig));
    return e;
  }

  // Goes through the real command, so the entry travels as JSON just as a caller would send it.
  // The data root is static and shared by all downloads of the run.
  static sites_test::Answer Download(const std::string& id, const OnlineSiteEntry& e) {
    static TempDir root;
    return sites_test::Call("api_site_download_online", {{"siteId", id}, {"entry", orva::sites::ToJson(e)}}, root.path());
  }

  // A pointer ties the folder's lifetime to the suite's set-up and tear-down instead of to static
  // initialisation and destruction.
  static TempDir* dir_;
  static orva::testing::HttpsFake server_;
  static std::string folder_;
};

TempDir* OnlineCatalog::dir_ = nullptr;
orva::testing::HttpsFake OnlineCatalog::server_;
std::string OnlineCatalog::folder_;

// A faulty entry costs only itself: it moves to `rejected` with its id and reason, and the call
// still succeeds. Here one of eleven entries is listed and ten are refused.
TEST_F(OnlineCatalog, ListsGoodEntriesAndRejectsBadOnes) {
  orva::sites::TEST_ScopedOnlineSettings scope(Settings());
  // A SHA-256 in hex has 64 digits. Upper case is accepted as well as lower case, while
  // hex.substr(1) leaves 63 digits and is refused.
  std::string hex(64, 'a'), HEX(64, 'A');
  Json sites = {
      {"good", {{"version", " 1.2.0 "}, {"url", folder_ + "good.ts"}, {"sha256", HEX}, {"signature", "c2ln"}}},
      {"query", {{"version", "1"}, {"url", folder_ + "q.ts?v=2"}, {"sha256", hex}, {"signature", "x"}}},
      {"dots", {{"version", "1"}, {"url", folder_ + "../x.ts"}, {"sha256", hex}, {"signature", "x"}}},
      {"Upper", {{"version", "1"}, {"url", folder_ + "u.ts"}, {"sha256", hex}, {"signature", "x"}}},
      {"nosig", {{"version", "1"}, {"url", folder_ + "n.ts"}, {"sha256", hex}}},
      {"blank", {{"version", "1"}, {"url", folder_ + "b.ts"}, {"sha256", hex}, {"signature", "  "}}},
      {"elsewhere", {{"version", "1"}, {"url", "https://127.0.0.1:1/other/e.ts"}, {"sha256", hex}, {"signature", "x"}}},
      {"plainhttp", {{"version", "1"}, {"url", "http://127.0.0.1/x.ts"}, {"sha256", hex}, {"signature", "x"}}},
      {"badver", {{"version", "1.0 beta"}, {"url", folder_ + "v.ts"}, {"sha256", hex}, {"signature", "x"}}},
      {"shortsha", {{"version", "1"}, {"url", folder_ + "s.ts"}, {"sha256", hex.substr(1)}, {"signature", "x"}}},
      {"longnotes", {{"version", "1"}, {"url", folder_ + "l.ts"}, {"sha256", hex}, {"signature", "x"},
                     {"notes", std::string(2001, 'n')}}},
  };
  WriteFile(www() / "manifest.json", Json{{"schemaVersion", 1}, {"updatedAt", "2026-12-01"}, {"sites", sites}}.dump());
  auto a = sites_test::Call("api_site_online_manifest", Json::object(), dir_->path());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["updatedAt"], "2026-12-01");
  EXPECT_EQ(a.value["sites"].size(), 1u);
  // The hash comes back in the letter case in which it was published, without being folded.
  EXPECT_EQ(a.value["sites"]["good"]["sha256"], HEX);
  // The reasons are expected in byte order of the ids, so "Upper" stands before "badver" because
  // capitals sort below small letters.
  EXPECT_EQ(a.value["rejected"], Json({
                                     "Upper: API 站点 ID 必须以小写 ASCII 字母开头",
                                     "badver: 版本号含非法字符",
                                     "blank: 缺少签名",
                                     "dots: 下载地址不在官方插件目录下",
                                     "elsewhere: 下载地址不在官方插件目录下",
                                     "longnotes: 更新说明过长",
                                     "nosig: 字段不全: missing field `signature`",
                                     "plainhttp: 下载地址必须是不带参数的 HTTPS 地址",
                                     "query: 下载地址必须是不带参数的 HTTPS 地址",
                                     "shortsha: SHA256 格式无效",
                                 }));
}

// Faults of the manifest as a whole fail the call, unlike faults of single entries. The one
// exception is a manifest that does not exist, which reads as an empty catalogue.
TEST_F(OnlineCatalog, WholeCatalogueFailures) {
  orva::sites::TEST_ScopedOnlineSettings scope(Settings());
  auto call = [&] { return sites_test::Call("api_site_online_manifest", Json::object(), dir_->path()); };
  fs::remove(www() / "manifest.json");
  EXPECT_EQ(call().value.dump(), R"({"updatedAt":"","sites":{},"rejected":[]})");

  WriteFile(www() / "manifest.json", R"({"schemaVersion":2,"updatedAt":"","sites":{}})");
  EXPECT_EQ(call().error, "读取插件更新清单失败：不支持的插件更新清单版本 2（请先升级软件）");
  WriteFile(www() / "manifest.json", R"({"schemaVersion":1,"updatedAt":""})");
  EXPECT_EQ(call().error, "读取插件更新清单失败：插件更新清单格式无效: missing field `sites`");
  // 262145 is 256 KiB plus one byte. Blanks alone are no valid JSON either, so getting the size
  // message shows that the limit acts before parsing.
  WriteFile(www() / "manifest.json", std::string(262145, ' '));
  EXPECT_EQ(call().error, "读取插件更新清单失败：下载内容超过大小上限");

  Json many = Json::object();
  // The cap counts entries before they are judged: 201 empty objects fail the catalogue, but with
  // s0 erased the remaining 200 get through and each lands in `rejected`.
  for (int i = 0; i < 201; ++i) many["s" + std::to_string(i)] = Json::object();
  Json doc = {{"schemaVersion", 1}, {"updatedAt", ""}, {"sites", many}};
  EXPECT_EQ(orva::sites::ParseOnlineCatalog(doc.dump(), folder_).error(), "插件更新清单条目过多");
  doc["sites"].erase("s0");
  auto ok = orva::sites::ParseOnlineCatalog(doc.dump(), folder_);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->rejected.size(), 200u);
}

TEST_F(OnlineCatalog, InstallsOnlyVerifiedPackages) {
  orva::sites::TEST_ScopedOnlineSettings scope(Settings());
  const std::string text = "export const vendor = { version: '1.0.0' }; // 站点\n";
  auto good = Publish("good.ts", text);
  auto a = Download("good", good);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, text);

  // -l makes minisign use its legacy signature format, which has to verify as well as the current
  // one.
  auto legacy = Publish("legacy.ts", text, "good", "-l");
  EXPECT_TRUE(Download("legacy", legacy).ok);

  auto changed = Publish("changed.ts", text);
  // The added blank spoils both the hash and the signature; the message shows that the hash is
  // compared first.
  WriteFile(www() / "changed.ts", text + " ");
  EXPECT_EQ(Download("changed", changed).error, "插件文件 SHA256 校验失败（文件可能被篡改或未上传完整）");

  // The hash matches here, so the check reaches the signature and stops at the key it was made
  // with.
  auto foreign = Publish("foreign.ts", text, "other");
  EXPECT_EQ(Download("foreign", foreign).error, "插件签名校验失败，已拒绝安装: the signature was made with another key");

  // A signature of another file under the right key.
  auto swapped = Publish("swapped.ts", text);
  // The decoy's signature carries the right key but covers other bytes, so this gets past the key
  // comparison and fails in the verification itself.
  swapped.signature = Publish("decoy.ts", text + "decoy").signature;
  EXPECT_EQ(Download("swapped", swapped).error, "插件签名校验失败，已拒绝安装: signature verification failed");

  // A trusted comment changed after signing breaks the global signature.
  auto comment = Publish("comment.ts", text);
  std::string sig_file = Shell("printf %s " + comment.signature + " | base64 -d");
  // "untrusted comment:" contains the words searched for too, so the search also includes "site"
  // from the comment set by Publish. The 21 characters replaced are the exact length of that text,
  // which leaves the rest of the file in place.
  size_t at = sig_file.find("trusted comment: site");
  sig_file.replace(at, 21, "trusted comment: SITE");
  WriteFile(dir_->path() / "edited.minisig", sig_file);
  comment.signature = Shell("base64 -w0 " + Q(dir_->path() / "edited.minisig"));
  EXPECT_EQ(Download("comment", comment).error, "插件签名校验失败，已拒绝安装: trusted comment verification failed");

  auto gone = good;
  gone.url = folder_ + "withdrawn.ts";
  EXPECT_EQ(Download("gone", gone).error, "云端插件文件不可用（可能已被撤回），请稍后重试：" + gone.url + ": 对象不存在");

  // 1048577 is 1 MiB plus one byte. The download stops at this size before the verifier sees the
  // text, so the verifier's own limit is tested by the direct call below.
  auto big = Publish("big.ts", std::string(1048577, 'x'));
  EXPECT_EQ(Download("big", big).error,
            "云端插件文件不可用（可能已被撤回），请稍后重试：" + big.url + ": 下载内容超过大小上限");
  EXPECT_EQ(orva::sites::VerifyOnlinePackage(std::string(1048577, 'x'), big, PubKey("good")).error(),
            "插件文件超过 1 MiB 上限");

  auto bad_entry = good;
  bad_entry.signature = "%%%";
  // Only the start is compared, because the rest of the message is the decoder's own detail.
  EXPECT_EQ(Download("good", bad_entry).error.rfind("插件签名不是有效 base64: ", 0), 0u);
  // The entry is valid; the capital in the site id alone causes the refusal.
  EXPECT_EQ(Download("Good", good).error, "API 站点 ID 必须以小写 ASCII 字母开头");
}

TEST_F(OnlineCatalog, RefusesWithoutAnUpdaterKey) {
  // The package is published and signed correctly, so the absent updater key is the only reason
  // left to refuse it.
  orva::sites::TEST_ScopedOnlineSettings scope({folder_, ""});
  auto good = Publish("nokey.ts", "x");
  EXPECT_EQ(Download("nokey", good).error, "安装包缺少更新公钥，无法校验在线插件");
}

// A plain TEST without the fixture or a settings scope, so it sees the settings the binary was
// built with.
TEST(OnlineCatalogBuild, HasADevelopmentKeyAndAnHttpsFolder) {
  auto s = orva::sites::CurrentOnlineSettings();
  EXPECT_EQ(s.folder_url.rfind("https://", 0), 0u);
  // 26 is the length of the expected ending, so this compares the tail of the address whatever
  // host comes before it.
  EXPECT_EQ(s.folder_url.substr(s.folder_url.size() - 26), "/palvo-releases/api-sites/");
  // 152 base64 characters are 38 groups of four and hold 112 to 114 bytes, depending on the
  // padding.
  EXPECT_EQ(s.updater_pubkey.size(), 152u);
}

}  // namespace
