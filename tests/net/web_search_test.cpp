// web_search through the real dispatcher against a loopback search page.
#include "net/web_search.h"

#include <gtest/gtest.h>

#include "support/fake_http.h"
#include "net/host_harness.h"

namespace orva::net {
namespace {

using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;
using orva::testing::HostHarness;

// Points the search at a fake for one test.
struct EndpointScope {
  explicit EndpointScope(const std::string& base) { TEST_SetSearchEndpoint(base); }
  // Runs after an early return from a failed ASSERT too, so the next test does not inherit the
  // address of a server that is gone.
  ~EndpointScope() { TEST_SetSearchEndpoint(""); }
};

Json Query(const std::string& q) { return Json{{"query", q}}; }

TEST(WebSearchTest, FormEncoding) {
  EXPECT_EQ(FormUrlEncode("猫 咪"), "%E7%8C%AB+%E5%92%AA");
  // Form rules, not plain URI rules: a space turns into +, so a literal + has to become %2B, while
  // * stays as it is and ~ is escaped.
  EXPECT_EQ(FormUrlEncode("a*b-c.d_e~f+g&h=i/"), "a*b-c.d_e%7Ef%2Bg%26h%3Di%2F");
}

TEST(WebSearchTest, SendsTheQueryAndReducesThePage) {
  // The query word picks the reply; a query that matches none of the words gets the good UTF-8
  // page at the end.
  FakeHttpServer server([](const FakeRequest& r, FakeConnection& c) {
    if (r.target.find("q=busy") != std::string::npos) {
      c.Write(FakeHttpServer::Response(429, "text/html", "<p>slow down</p>"));
    } else if (r.target.find("q=scripts") != std::string::npos) {
      c.Write(FakeHttpServer::Response(200, "text/html",
                                       "<html><script>var results = 1;</script><style>p{}</style></html>"));
    } else if (r.target.find("q=gbk") != std::string::npos) {
      // D6 D0 is 中 in GB2312. The next branch sends the same two bytes without a charset; read as
      // UTF-8 neither is valid, so the answer holds two U+FFFD.
      c.Write(FakeHttpServer::Response(200, "text/html; charset=GB2312", "<b>\xD6\xD0</b> &amp; dog"));
    } else if (r.target.find("q=plain") != std::string::npos) {
      c.Write(FakeHttpServer::Response(200, "text/html", "<b>\xD6\xD0</b>"));
    } else {
      c.Write(FakeHttpServer::Response(200, "text/html; charset=utf-8",
                                       "<h2>结果一</h2>\n<p>第一条&nbsp;摘要</p><script>x()</script>"));
    }
  });
  // Declared after the server, so it is destroyed first and the endpoint does not outlive the
  // server it points at.
  EndpointScope endpoint(server.Url("/"));
  HostHarness host;

  // The ideographic space U+3000 is trimmed like ASCII blanks. The zero connection count that
  // follows shows the empty query fails before the network is used.
  EXPECT_EQ(host.Call("web_search", Query("  \u3000\n")).error(), "缺少搜索词 query");
  EXPECT_EQ(server.connections(), 0);

  auto found = host.Call("web_search", Query(" 猫 咪 "));
  ASSERT_FALSE(found.is_error()) << found.error();
  EXPECT_EQ(found.value(), "结果一 第一条 摘要");
  FakeRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/search?q=%E7%8C%AB+%E5%92%AA&setlang=zh-CN");
  EXPECT_EQ(sent.Header("user-agent"), kSearchUserAgent);
  EXPECT_EQ(sent.Header("accept-language"), "zh-CN,zh;q=0.9");
  EXPECT_EQ(sent.body, "");

  EXPECT_EQ(host.Call("web_search", Query("busy")).error(), "联网搜索失败：HTTP 429");
  // Script and style text does not count as content, so a 200 page holding nothing else is an
  // error, not an empty answer.
  EXPECT_EQ(host.Call("web_search", Query("scripts")).error(), "联网搜索无可解析结果（源可能改版或被拦截）");
  EXPECT_EQ(host.Call("web_search", Query("gbk")).value(), "中 & dog");
  EXPECT_EQ(host.Call("web_search", Query("plain")).value(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(WebSearchTest, UnreachablePageIsASearchFailure) {
  std::string base = "http://127.0.0.1:" + std::to_string(orva::testing::ClosedPort());
  EndpointScope endpoint(base);
  HostHarness host;
  EXPECT_EQ(host.Call("web_search", Query("x")).error(),
            "联网搜索失败：error sending request for url (" + base + "/search?q=x&setlang=zh-CN)");
}

}  // namespace
}  // namespace orva::net
