/*
 * Sends requests straight into the bridge, without a web view, and compares status, type and body
 * with what the page should see. A request has to pass the origin and window key checks before its
 * command name is looked up, its arguments are read and a handler runs. The handlers here count
 * their runs in one shared counter, which lets the refusal tests prove that nothing ran. Further
 * groups cover plugin routing, handing large raw answers over as an address, navigation choices
 * and the scripts that call into the page.
 */
#include "webview/bridge.h"
#include "ipc/arg_key.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "webview/navigation.h"
#include "webview/page_events.h"

namespace orva::webview {
namespace {

// Shared by the handlers and by the tests of this file, so the fixture sets it back to zero before
// each bridge test.
std::atomic<int> g_runs{0};

ipc::Reply Echo(const ipc::Args& args, const ipc::AppHandle&) {
  ++g_runs;
  return ipc::Reply::Value(Json{{"text", args.text("text")}});
}

ipc::Reply Bytes(const ipc::Args&, const ipc::AppHandle&) {
  ++g_runs;
  return ipc::Reply::Raw({0, 1, 2, 255});
}

ipc::Reply Fail(const ipc::Args&, const ipc::AppHandle&) {
  ++g_runs;
  return ipc::Reply::Error("读取失败：no such file");
}

// The static table outlives the dispatcher that the fixture builds on it.
const std::vector<ipc::CommandRow>& Table() {
  static const std::vector<ipc::CommandRow> table = {
      {"echo_text", ipc::Mode::kSync, {ipc::keys::Text("text")}, Echo},
      {"raw_bytes", ipc::Mode::kSync, {}, Bytes},
      {"always_fails", ipc::Mode::kSync, {}, Fail},
  };
  return table;
}

class BridgeTest : public ::testing::Test {
 protected:
  // The members are built in declaration order: pool, dispatcher, bridge. Each is passed to the
  // next, so their order below must stay.
  BridgeTest() : dispatcher_(Table(), {}, pool_), bridge_(dispatcher_, std::make_shared<ipc::NullEventSink>(), kKey) {
    g_runs = 0;
  }

  static constexpr const char kKey[] = "0123456789abcdef0123456789abcdef";

  // The defaults form a call that is accepted, so a test changes just the part it is about.
  SchemeResponse Call(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& origin = kPageOrigin, const std::string& type = "application/json",
                      const std::string& query = std::string("k=") + kKey) {
    SchemeRequest r;
    r.method = method;
    r.path = path;
    r.query = query;
    // An empty origin means that no Origin header is sent at all, which is a different case from
    // the text "null".
    if (!origin.empty()) r.headers.emplace_back("Origin", origin);
    r.headers.emplace_back("Content-Type", type);
    r.body.assign(body.begin(), body.end());
    SchemeResponse out;
    bool answered = false;
    // The callback writes to locals, so the answer must come before Handle returns. That holds
    // here because the commands are kSync and run within the call.
    bridge_.Handle(std::move(r), [&](SchemeResponse resp) {
      out = std::move(resp);
      answered = true;
    });
    EXPECT_TRUE(answered);
    return out;
  }

  static std::string Body(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

  ipc::TaskPool pool_;
  ipc::Dispatcher dispatcher_;
  Bridge bridge_;
};

TEST_F(BridgeTest, RefusesEveryOriginButThePagesWithoutRunningAnything) {
  // Several entries are near misses: another case, a trailing slash, a longer host. They must
  // fail, so the origin is compared as a whole string and not by prefix or after cleaning up.
  const char* origins[] = {"", "null", "app://localhost.evil", "http://localhost", "https://example.com",
                           "APP://LOCALHOST", "app://localhost/", "asset://localhost"};
  for (const char* origin : origins) {
    SchemeResponse r = Call("POST", "/echo_text", R"({"text":"hi"})", origin);
    EXPECT_EQ(r.status, 403) << origin;
    EXPECT_EQ(Body(r), R"("IPC request refused: not from the application page")") << origin;
    // No CORS grant: the calling document cannot even read the refusal.
    for (const auto& [name, value] : r.headers) EXPECT_NE(name, "Access-Control-Allow-Origin");
  }
  EXPECT_EQ(g_runs, 0);
}

TEST_F(BridgeTest, RefusesCallsWithoutTheWindowKeyWithoutRunningAnything) {
  const std::string key = kKey;
  // The wrong keys include one that is a character short, one that is a character long and one
  // whose last f is a capital F, so length and case both count. "xk=" shows that the parameter
  // name is matched whole and not found inside another name.
  const std::string queries[] = {"", "k=", "k=" + key.substr(0, 31), "k=" + key + "0", "k=" + std::string(32, '0'),
                                 "key=" + key, "xk=" + key, "k=" + key.substr(0, 31) + "F"};
  for (const std::string& query : queries) {
    SchemeResponse r = Call("POST", "/echo_text", R"({"text":"hi"})", kPageOrigin, "application/json", query);
    EXPECT_EQ(r.status, 403) << query;
    EXPECT_EQ(Body(r), R"("IPC request refused: not from the application page")") << query;
  }
  EXPECT_EQ(g_runs, 0);
  // The key may stand beside other parameters.
  EXPECT_EQ(Call("POST", "/echo_text", R"({"text":"hi"})", kPageOrigin, "application/json", "a=1&k=" + key).status, 200);
}

TEST(BridgeKey, IsFreshHexAndReachesOnlyThePagesOwnDocument) {
  std::string a = NewBridgeKey();
  std::string b = NewBridgeKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // The key stands in single quotes in the script; as it holds only hex digits, it cannot end that
  // string early.
  std::string script = BridgeKeyScript(a);
  EXPECT_NE(script.find("'" + a + "'"), std::string::npos);
  // The script checks the address of the document it runs in, so a framed document of another
  // scheme does not get the key.
  EXPECT_NE(script.find("location.protocol === 'app:' && location.host === 'localhost'"), std::string::npos);
}

TEST_F(BridgeTest, AnswersJsonRawBytesAndErrorTexts) {
  SchemeResponse json = Call("POST", "/echo_text", R"({"text":"中文","extra":1})");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, "application/json");
  // "extra" is not echoed: the handler reads only the key it knows, and an undeclared one does not
  // make the call fail.
  EXPECT_EQ(Body(json), R"({"text":"中文"})");
  EXPECT_EQ(json.headers.front(), (std::pair<std::string, std::string>("Access-Control-Allow-Origin", "app://localhost")));

  SchemeResponse raw = Call("POST", "/raw_bytes", "{}");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.body, (std::vector<uint8_t>{0, 1, 2, 255}));

  // An empty body counts as a call without arguments: the answer is the handler's own error and
  // not the one for invalid JSON.
  SchemeResponse err = Call("POST", "/always_fails", "");
  EXPECT_EQ(err.status, 400);
  // Errors travel as JSON strings, so the quotes belong to the body.
  EXPECT_EQ(Body(err), R"("读取失败：no such file")");
}

TEST_F(BridgeTest, LargeRawAnswersGoAsTheAddressTheOfferGives) {
  // The offer runs on the UI thread: this one, for the test.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  std::vector<uint8_t> offered;
  bool accept = true;
  // The limit of 4 equals the length of the raw answer, so an answer exactly at the limit is
  // already offered.
  bridge_.SetRawOffer(
      [&](std::vector<uint8_t>& bytes) -> std::optional<std::string> {
        // The bytes come by reference and may be moved out only when an address is returned. After
        // a refusal the bridge sends the same bytes itself, so they must be left as they were.
        if (!accept) return std::nullopt;
        offered = std::move(bytes);
        return "https://127.0.0.1:1/raw-ab";
      },
      4);

  SchemeResponse via = Call("POST", "/raw_bytes", "{}");
  EXPECT_EQ(via.status, 200);
  EXPECT_EQ(via.content_type, kRawAddressType);
  EXPECT_EQ(Body(via), "https://127.0.0.1:1/raw-ab");
  EXPECT_EQ(offered, (std::vector<uint8_t>{0, 1, 2, 255}));

  // Declined, or below the size: the bytes stay in the answer.
  accept = false;
  SchemeResponse kept = Call("POST", "/raw_bytes", "{}");
  EXPECT_EQ(kept.content_type, "application/octet-stream");
  EXPECT_EQ(kept.body, (std::vector<uint8_t>{0, 1, 2, 255}));
  accept = true;
  offered.clear();
  // With a limit of 5 the four bytes fall below it, and the offer's "unused" must not appear.
  bridge_.SetRawOffer([&](std::vector<uint8_t>&) -> std::optional<std::string> { return "unused"; }, 5);
  EXPECT_EQ(Call("POST", "/raw_bytes", "{}").content_type, "application/octet-stream");
  // This JSON answer is 12 bytes long, well over the limit, but only raw answers are offered.
  EXPECT_EQ(Call("POST", "/echo_text", R"({"text":"x"})").content_type, "application/json");
  // Pairs with the acquire at the top, so this thread does not keep the default context.
  g_main_context_release(nullptr);
}

TEST_F(BridgeTest, UnknownNamesAndBadRequestsAreRefusedWithTheirTexts) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* type;
    int status;
    const char* answer;
  };
  // Command names are case-sensitive, and %3A and %7C are decoded before the lookup, so the error
  // shows the plain name. A byte body parses as a request but has no keys, which is why the error
  // names the text argument.
  const Case cases[] = {
      {"POST", "/Echo_text", "{}", "application/json", 400, R"("Command Echo_text not found")"},
      {"POST", "/plugin%3Aupdater%7Ccheck", "{}", "application/json", 400,
       R"("Command plugin:updater|check not found")"},
      {"POST", "/echo_text", "{not json", "application/json", 400, R"("IPC request body is not valid JSON")"},
      {"POST", "/echo_text", "abc", "application/octet-stream", 400,
       R"("invalid args `text` for command `echo_text`: command echo_text expected a value for key text but the IPC call used a bytes payload")"},
      {"GET", "/echo_text", "", "application/json", 405, R"("IPC requests must use POST")"},
  };
  for (const auto& c : cases) {
    SchemeResponse r = Call(c.method, c.path, c.body, kPageOrigin, c.type);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(Body(r), c.answer) << c.path;
  }
  // A body nested too deep names the key it was found under.
  SchemeResponse deep = Call("POST", "/echo_text", R"({"text":)" + std::string(100000, '[') + "}");
  EXPECT_EQ(deep.status, 400);
  // The brackets are never closed, yet the answer is the depth error: reading stops at level 512,
  // before the missing end could be noticed.
  EXPECT_EQ(Body(deep), R"("invalid args `text` for command `echo_text`: nesting deeper than 512 levels")");
  EXPECT_EQ(g_runs, 0);
}

TEST_F(BridgeTest, PreflightIsGrantedToThePageOnly) {
  SchemeResponse ok = Call("OPTIONS", "/echo_text", "");
  EXPECT_EQ(ok.status, 204);
  // A browser holds back the real POST when its preflight is refused. OPTIONS has its own path
  // here and does not get the 405 that GET does.
  EXPECT_EQ(Call("OPTIONS", "/echo_text", "", "https://example.com").status, 403);
}

TEST_F(BridgeTest, RoutesPluginCommandsToTheirPlugin) {
  std::string seen;
  // The plugin gets the full decoded command name. Returning true means it has taken the request
  // and answers it; false hands the request back, and the bridge then reports the command as not
  // found.
  ASSERT_TRUE(bridge_.AddPlugin("app", [&](ipc::Request r) {
    seen = r.command;
    if (r.command != "plugin:app|version") return false;
    r.respond(ipc::Reply::Value("1.1.97"));
    return true;
  }));
  // A plugin name can be registered once; the second attempt is refused and the first handler
  // stays, as the version call below shows.
  EXPECT_FALSE(bridge_.AddPlugin("app", [](ipc::Request) { return false; }));
  EXPECT_EQ(Body(Call("POST", "/plugin:app%7Cversion", "{}")), R"("1.1.97")");
  EXPECT_EQ(Body(Call("POST", "/plugin:app%7Cnope", "{}")), R"("Command plugin:app|nope not found")");
}

TEST(Navigation, KeepsThePageOnItsOwnOrigin) {
  struct Case {
    const char* uri;
    bool new_window;
    Navigation expected;
  };
  // Hosts are matched whole, so localhost.evil does not pass as localhost. A new window changes
  // the answer for the app's own page and for local files, while web links go to the external
  // opener either way, whatever the case of their scheme.
  const Case cases[] = {
      {"app://localhost/index.html", false, Navigation::kAllow},
      {"app://localhost", false, Navigation::kAllow},
      {"app://localhost.evil/index.html", false, Navigation::kRefuse},
      {"app://localhost/index.html", true, Navigation::kRefuse},
      {"https://example.com/help", false, Navigation::kOpenExternally},
      {"HTTP://example.com/", true, Navigation::kOpenExternally},
      {"file:///etc/passwd", false, Navigation::kRefuse},
      {"ipc://localhost/open_url", false, Navigation::kRefuse},
      {"javascript:alert(1)", false, Navigation::kRefuse},
      {"about:blank", false, Navigation::kAllow},
      // Local files load (in frames only, see DocumentAllowed); never as a new window.
      {"asset://localhost/%2Fhome%2Fa%2Findex.html", false, Navigation::kAllow},
      {"asset://localhost/%2Fhome%2Fa%2Findex.html", true, Navigation::kRefuse},
      {"asset://localhost.evil/x.html", false, Navigation::kRefuse},
  };
  for (const auto& c : cases) EXPECT_EQ(DecideNavigation(c.uri, c.new_window), c.expected) << c.uri;
}

TEST(PageScripts, CallThePagesGlobalsWithJsonLiterals) {
  // The payload goes in as it is, so it must already be JSON text. The && guard turns the call
  // into nothing while the page has not defined its global yet.
  EXPECT_EQ(EventScript("cli-log", R"({"id":"a","line":"x\"y"})"),
            R"(window.__orvaEvent&&window.__orvaEvent("cli-log",{"id":"a","line":"x\"y"}))");
  EXPECT_EQ(ChannelScript(7, R"({"event":"end"})"),
            R"(window.__orvaChannel&&window.__orvaChannel(7,{"event":"end"}))");
  // An event name cannot break out of its string.
  EXPECT_EQ(EventScript("a\");evil(\"", "null"),
            R"(window.__orvaEvent&&window.__orvaEvent("a\");evil(\"",null))");
}

}  // namespace
}  // namespace orva::webview
