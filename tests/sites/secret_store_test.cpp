// The secret commands against a real keyring daemon on the binary's private
// bus, plus a recording backend for the orderings a real store cannot be
// made to break in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sites/secret_store.h"
#include "sites_support.h"

namespace {

using orva::Json;
using sites_test::TempDir;

// The keyring finds an entry by service and account together, so site and MCP secrets with the
// same account name stay apart.
const char kSiteService[] = "com.brennwick.kestrelpalvo.api-sites";
const char kMcpService[] = "com.brennwick.kestrelpalvo.mcp-servers";

// The data root is shared by all calls, and what the commands store in the keyring outlasts a
// single test, so the tests use different owner ids.
sites_test::Answer Cmd(const std::string& cmd, const Json& args) {
  static TempDir root;
  return sites_test::Call(cmd, args, root.path());
}

// The secret stored for an account, as the keyring's own tool sees it.
std::string Lookup(const char* service, const std::string& account) {
  // secret-tool prints nothing when there is no match, so an empty answer stands for a missing
  // entry in the checks below.
  return sites_test::Shell(std::string("secret-tool lookup service ") + service + " account '" + account + "'");
}

class SecretCommands : public testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests need no check of their
  // own.
  void SetUp() override {
    if (!sites_test::HaveKeyring()) GTEST_SKIP() << "no private keyring";
  }
};

// Each secret is an entry under "<site>/<key>", and "<site>/__index" holds the sorted key names as
// compact JSON. Site ids are folded to lower case, so "MySite", "mysite" and "MYSITE" address the
// same entries.
TEST_F(SecretCommands, SiteSecretRoundTripWithCompactIndex) {
  ASSERT_TRUE(Cmd("set_api_site_secret", {{"siteId", "MySite"}, {"inputKey", "apiKey"}, {"value", "s3cret"}}).ok);
  ASSERT_TRUE(Cmd("set_api_site_secret", {{"siteId", "mysite"}, {"inputKey", "__imageKey"}, {"value", "img"}}).ok);
  // A key asked for twice is answered once and an unset key is left out without an error. The
  // underscore sorts before small letters, which puts __imageKey first.
  auto got = Cmd("get_api_site_secrets", {{"siteId", "mysite"}, {"inputKeys", {"apiKey", "apiKey", "__imageKey", "none"}}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value.dump(), R"({"__imageKey":"img","apiKey":"s3cret"})");
  EXPECT_EQ(Lookup(kSiteService, "mysite/__index"), R"(["__imageKey","apiKey"])");
  EXPECT_EQ(Lookup(kSiteService, "mysite/apiKey"), "s3cret");

  // Clearing a key that was never stored succeeds and must leave the index as it is.
  ASSERT_TRUE(Cmd("clear_api_site_secret", {{"siteId", "mysite"}, {"inputKey", "never-set"}}).ok);
  EXPECT_EQ(Lookup(kSiteService, "mysite/__index"), R"(["__imageKey","apiKey"])");
  ASSERT_TRUE(Cmd("clear_api_site_secret", {{"siteId", "mysite"}, {"inputKey", "apiKey"}}).ok);
  EXPECT_EQ(Lookup(kSiteService, "mysite/__index"), R"(["__imageKey"])");
  ASSERT_TRUE(Cmd("clear_api_site_secret", {{"siteId", "MYSITE"}, {"inputKey", "__imageKey"}}).ok);
  EXPECT_EQ(Lookup(kSiteService, "mysite/__index"), "");
  // An empty lookup could also come from an index stored with an empty value. The search prints
  // any matching entry on either stream, so no output proves that clearing the last key removed
  // the index itself.
  EXPECT_EQ(sites_test::Shell(std::string("secret-tool search --all service ") + kSiteService +
                              " account mysite/__index 2>&1"),
            "");
  EXPECT_EQ(Cmd("get_api_site_secrets", {{"siteId", "mysite"}, {"inputKeys", {"apiKey"}}}).value, Json::object());
}

TEST_F(SecretCommands, RefusesBadOwnersKeysAndValues) {
  struct Case {
    const char* cmd;
    Json args;
    const char* want;
  };
  // One byte above 64 KiB, the largest value the commands let through.
  const std::string big(65537, 'v');
  // __imageKey is the one reserved-looking name that sites may use; __index would collide with the
  // index entry and is refused for both families. The value of 2000 characters passes the 64 KiB
  // check and fails only at the store, hence its different message.
  const Case cases[] = {
      {"set_api_site_secret", {{"siteId", "m"}, {"inputKey", "apiKey"}, {"value", "v"}}, "API 站点 ID 不合法"},
      {"set_api_site_secret", {{"siteId", "my_site"}, {"inputKey", "apiKey"}, {"value", "v"}}, "API 站点 ID 不合法"},
      {"set_api_site_secret", {{"siteId", "ok-site"}, {"inputKey", "__index"}, {"value", "v"}}, "API 站点密码输入键不合法"},
      {"set_api_site_secret", {{"siteId", "ok-site"}, {"inputKey", "_token"}, {"value", "v"}}, "API 站点密码输入键不合法"},
      {"set_api_site_secret", {{"siteId", "ok-site"}, {"inputKey", "1key"}, {"value", "v"}}, "API 站点密码输入键不合法"},
      {"set_api_site_secret", {{"siteId", "ok-site"}, {"inputKey", "apiKey"}, {"value", ""}},
       "API 站点密钥不能为空且不能超过 64 KiB"},
      {"set_api_site_secret", {{"siteId", "ok-site"}, {"inputKey", "apiKey"}, {"value", big}},
       "API 站点密钥不能为空且不能超过 64 KiB"},
      {"set_api_site_secret", {{"siteId", "ok-site"}, {"inputKey", "apiKey"}, {"value", std::string(2000, 'a')}},
       "系统凭据库写入失败，请确认系统凭据服务可用"},
      {"get_api_site_secrets", {{"siteId", "ok-site"}, {"inputKeys", {"apiKey", "bad key"}}}, "API 站点密码输入键不合法"},
      {"set_mcp_server_secrets", {{"serverId", "s"}, {"secrets", Json::object()}}, "MCP server ID 不合法"},
      {"set_mcp_server_secrets", {{"serverId", "srv"}, {"secrets", {{"__imageKey", "v"}}}}, "MCP 密钥键不合法"},
      {"set_mcp_server_secrets", {{"serverId", "srv"}, {"secrets", {{"__index", "v"}}}}, "MCP 密钥键不合法"},
      {"set_mcp_server_secrets", {{"serverId", "srv"}, {"secrets", {{"A", ""}}}}, "MCP 密钥不能为空且不能超过 64 KiB"},
      {"set_mcp_server_secrets", {{"serverId", "srv"}, {"secrets", {{"A", big}}}}, "MCP 密钥不能为空且不能超过 64 KiB"},
  };
  for (const auto& c : cases) {
    // The arguments are cut to 120 characters so that a failure does not print a 64 KiB value.
    EXPECT_EQ(Cmd(c.cmd, c.args).error, c.want) << c.args.dump().substr(0, 120);
  }
  // The write failure above still indexed the key; readers skip it.
  EXPECT_EQ(Lookup(kSiteService, "ok-site/__index"), R"(["apiKey"])");
  // The retry succeeds with the key already indexed, so a failed write does not block later ones.
  // 1280 characters fit the store where 2000 did not.
  ASSERT_TRUE(Cmd("set_api_site_secret", {{"siteId", "ok-site"}, {"inputKey", "apiKey"}, {"value", std::string(1280, 'a')}}).ok);
  EXPECT_EQ(Lookup(kSiteService, "ok-site/apiKey").size(), 1280u);
}

// A set makes the stored map equal to the given one: C is missing from the second map and is
// deleted. Server ids keep their case, unlike site ids, so "My_Server-1" and "my_server-1" own
// separate maps.
TEST_F(SecretCommands, McpSetReplacesTheWholeMap) {
  ASSERT_TRUE(Cmd("set_mcp_server_secrets", {{"serverId", "My_Server-1"}, {"secrets", {{"B", "b0"}, {"C", "c0"}}}}).ok);
  ASSERT_TRUE(Cmd("set_mcp_server_secrets", {{"serverId", "my_server-1"}, {"secrets", {{"Z", "other"}}}}).ok);
  ASSERT_TRUE(Cmd("set_mcp_server_secrets", {{"serverId", "My_Server-1"}, {"secrets", {{"A", "a1"}, {"B", "b1"}}}}).ok);
  EXPECT_EQ(Lookup(kMcpService, "My_Server-1/__index"), R"(["A","B"])");
  EXPECT_EQ(Lookup(kMcpService, "My_Server-1/C"), "");
  auto got = Cmd("get_mcp_server_secrets", {{"serverId", "My_Server-1"}});
  EXPECT_EQ(got.value.dump(), R"({"A":"a1","B":"b1"})");
  EXPECT_EQ(Cmd("get_mcp_server_secrets", {{"serverId", "my_server-1"}}).value.dump(), R"({"Z":"other"})");

  // A value without an index entry is not answered.
  sites_test::Shell(std::string("printf v | secret-tool store --label=x service ") + kMcpService + " account My_Server-1/D");
  EXPECT_EQ(Cmd("get_mcp_server_secrets", {{"serverId", "My_Server-1"}}).value.dump(), R"({"A":"a1","B":"b1"})");

  // An empty map is a valid value and removes each secret of the server together with the index.
  ASSERT_TRUE(Cmd("set_mcp_server_secrets", {{"serverId", "My_Server-1"}, {"secrets", Json::object()}}).ok);
  EXPECT_EQ(Cmd("get_mcp_server_secrets", {{"serverId", "My_Server-1"}}).value, Json::object());
  EXPECT_EQ(Lookup(kMcpService, "My_Server-1/__index"), "");
  EXPECT_EQ(Lookup(kMcpService, "My_Server-1/A"), "");

  ASSERT_TRUE(Cmd("clear_mcp_server_secrets", {{"serverId", "my_server-1"}}).ok);
  EXPECT_EQ(Lookup(kMcpService, "my_server-1/Z"), "");
}

// Writes have to update the index and refuse one they cannot understand. Reading site secrets
// works because the caller names the keys, so the index is not needed; an MCP read learns its keys
// from the index and therefore fails.
TEST_F(SecretCommands, CorruptIndexBlocksWritesButNotReads) {
  // [1] parses as JSON but holds no key name, so this tests the content of the index and not just
  // its syntax.
  sites_test::Shell(std::string("printf '[1]' | secret-tool store --label=x service ") + kSiteService +
                    " account broken/__index");
  sites_test::Shell(std::string("printf kv | secret-tool store --label=x service ") + kSiteService +
                    " account broken/apiKey");
  const char* corrupt = "系统凭据库中的 API 站点索引已损坏";
  EXPECT_EQ(Cmd("set_api_site_secret", {{"siteId", "broken"}, {"inputKey", "apiKey"}, {"value", "v"}}).error, corrupt);
  EXPECT_EQ(Cmd("clear_api_site_secret", {{"siteId", "broken"}, {"inputKey", "other"}}).error, corrupt);
  EXPECT_EQ(Cmd("get_api_site_secrets", {{"siteId", "broken"}, {"inputKeys", {"apiKey"}}}).value.dump(), R"({"apiKey":"kv"})");
  sites_test::Shell(std::string("printf '[\"bad key\"]' | secret-tool store --label=x service ") + kMcpService +
                    " account srv2/__index");
  EXPECT_EQ(Cmd("get_mcp_server_secrets", {{"serverId", "srv2"}}).error, "MCP 密钥键不合法");
}

TEST(SecretCommandsWithoutBus, AnswerTheStoreFailureTexts) {
  TempDir d;
  // The commands run in a child process, whose environment can point to a bus socket that does not
  // exist without disturbing the bus of this binary. The display variables are dropped too, so the
  // child sees no desktop session.
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                          (d.path() / "no-bus").string() + " " + ORVA_BUILD_DIR + "/hostcall --exe-dir " +
                          d.path().string() + " ";
  struct Case {
    const char* cmd;
    const char* args;
    const char* want;
  };
  // Each text names the first store access that fails. Setting a site secret and clearing a server
  // begin with a read of the index, while clearing a site secret reports the deletion.
  const Case cases[] = {
      {"set_api_site_secret", R"({"siteId":"a1","inputKey":"k","value":"v"})", "ERR 系统凭据库读取失败，请确认系统凭据服务可用\n"},
      {"get_api_site_secrets", R"({"siteId":"a1","inputKeys":["k"]})", "ERR 系统凭据库读取失败，请确认系统凭据服务可用\n"},
      {"clear_api_site_secret", R"({"siteId":"a1","inputKey":"k"})", "ERR 系统凭据库删除失败，请确认系统凭据服务可用\n"},
      {"clear_mcp_server_secrets", R"({"serverId":"a1"})", "ERR 系统凭据库读取失败，请确认系统凭据服务可用\n"},
  };
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_EQ(sites_test::Shell(env + c.cmd + " '" + c.args + "' 2>/dev/null", &status), c.want);
    EXPECT_EQ(status, 1);
  }
}

// Records every call and fails the write of one account.
class FakeBackend : public orva::platform::CredentialBackend {
 public:
  // Keyed by account alone, since the service is ignored; a test must not mix site and MCP entries
  // of the same name.
  std::map<std::string, std::string> entries;
  std::vector<std::string> calls;
  std::string fail_write;
  Outcome Read(std::string_view, std::string_view account, std::string* value) override {
    calls.push_back("read " + std::string(account));
    auto it = entries.find(std::string(account));
    if (it == entries.end()) return Outcome::kNotFound;
    *value = it->second;
    return Outcome::kOk;
  }
  bool Write(std::string_view, std::string_view account, std::string_view value) override {
    // Logged before the failure check, so a refused write still shows up in `calls` although
    // `entries` stays unchanged.
    calls.push_back("write " + std::string(account));
    if (account == fail_write) return false;
    entries[std::string(account)] = std::string(value);
    return true;
  }
  Outcome Delete(std::string_view, std::string_view account) override {
    calls.push_back("delete " + std::string(account));
    // erase returns the number of entries removed, so zero becomes kNotFound.
    return entries.erase(std::string(account)) ? Outcome::kOk : Outcome::kNotFound;
  }
};

// With the index written first, a failure in between leaves at worst a name without a value, never
// a stored secret that the index does not know.
TEST(SecretOrdering, IndexIsWrittenFirstAndOnlyForNewKeys) {
  FakeBackend fake;
  orva::sites::SecretStore store(fake);
  ASSERT_TRUE(store.SetApiSiteSecret("Site", "apiKey", "1").ok());
  ASSERT_TRUE(store.SetApiSiteSecret("site", "apiKey", "2").ok());
  // The first set finds no index and writes it before the value. The second finds apiKey already
  // listed, so it goes from the read straight to the value.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"read site/__index", "write site/__index", "write site/apiKey",
                                                  "read site/__index", "write site/apiKey"}));
  fake.fail_write = "site/other";
  EXPECT_EQ(store.SetApiSiteSecret("site", "other", "3").error(), "系统凭据库写入失败，请确认系统凭据服务可用");
  EXPECT_EQ(fake.entries["site/__index"], R"(["apiKey","other"])");
}

// A replacement first writes an index of old and new keys together, then the values, and drops old
// keys last. When the write of B fails, A is already stored and C not yet deleted, and the index
// A, B, C still covers both.
TEST(SecretOrdering, McpFailureLeavesTheUnionIndex) {
  FakeBackend fake;
  orva::sites::SecretStore store(fake);
  ASSERT_TRUE(store.SetMcpServerSecrets("srv", {{"B", "b"}, {"C", "c"}}).ok());
  fake.fail_write = "srv/B";
  EXPECT_FALSE(store.SetMcpServerSecrets("srv", {{"A", "a"}, {"B", "b2"}}).ok());
  EXPECT_EQ(fake.entries["srv/__index"], R"(["A","B","C"])");
  EXPECT_EQ(fake.entries["srv/A"], "a");
  EXPECT_EQ(fake.entries["srv/C"], "c");
}

// The two families are locked separately: after a fault under the site lock both site reads and
// writes are refused, while MCP secrets still answer.
TEST(SecretOrdering, AFaultWhileLockedMakesTheFamilyUnusable) {
  FakeBackend fake;
  orva::sites::SecretStore store(fake);
  store.TEST_PoisonApiSiteLock();
  EXPECT_EQ(store.SetApiSiteSecret("site", "k", "v").error(), "系统凭据库访问失败，请确认系统凭据服务可用");
  EXPECT_EQ(store.GetApiSiteSecrets("site", {}).error(), "系统凭据库访问失败，请确认系统凭据服务可用");
  EXPECT_TRUE(store.GetMcpServerSecrets("srv").ok());
}

}  // namespace
