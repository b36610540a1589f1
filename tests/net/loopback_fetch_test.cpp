// loopback_fetch through the real dispatcher against a loopback fake.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/fake_http.h"
#include "net/gated_fetch.h"
#include "net/host_harness.h"
#include "net/request_registry.h"

namespace orva::net {
namespace {

using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;
using orva::testing::HostHarness;

Json Args(const std::string& url) { return Json{{"url", url}, {"headers", Json::array()}}; }

TEST(LoopbackFetchTest, RefusesEverythingButLoopback) {
  HostHarness host;
  for (const char* url : {"http://0.0.0.0:8188/", "http://10.0.0.1/", "http://a.localhost/",
                          "http://[::ffff:127.0.0.1]/", "ws://127.0.0.1/", "file:///etc/passwd",
                          "localhost", "http://localhost./"}) {
    auto reply = host.Call("loopback_fetch", Args(url));
    ASSERT_TRUE(reply.is_error()) << url;
    EXPECT_EQ(reply.error(), "loopback_fetch 只允许本机回环地址") << url;
  }
}

TEST(LoopbackFetchTest, FollowsRedirectsOnlyOnThisMachine) {
  std::atomic<int> secrets{0};
  int port = 0;
  FakeHttpServer server([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/away") {
      // 0.0.0.0 reaches this very server, but it is not a loopback address.
      c.Write(FakeHttpServer::Response(302, "", "", {"Location: http://0.0.0.0:" + std::to_string(port) + "/secret"}));
    } else if (r.target == "/hop") {
      c.Write(FakeHttpServer::Response(307, "", "", {"Location: http://localhost:" + std::to_string(port) + "/final"}));
    } else {
      if (r.target == "/secret") ++secrets;
      c.Write(FakeHttpServer::Response(200, "text/plain", r.target));
    }
  });
  port = server.port();
  HostHarness host;
  auto refused = host.Call("loopback_fetch", Args(server.Url("/away")));
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.error(), "loopback_fetch 只允许本机回环地址");
  EXPECT_EQ(secrets.load(), 0);
  auto followed = host.Call("loopback_fetch", Args(server.Url("/hop")));
  ASSERT_FALSE(followed.is_error()) << followed.error();
  EXPECT_EQ(followed.value()["body"].dump(), "[47,102,105,110,97,108]");  // "/final"
}

TEST(LoopbackFetchTest, AnswersStatusTypeAndBodyWhateverTheStatus) {
  FakeHttpServer server([](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/err") {
      c.Write(FakeHttpServer::Response(500, "application/json", R"({"e":1})"));
    } else if (r.target == "/notype") {
      c.Write(FakeHttpServer::Response(200, "", "ab"));
    } else if (r.target == "/odd") {
      c.Write(FakeHttpServer::Response(200, "text/plain; name=caf\xc3\xa9", ""));
    } else {
      c.Write(FakeHttpServer::Response(201, "text/plain", r.method + ":" + r.body));
    }
  });
  HostHarness host;
  std::string base = "http://LOCALHOST:" + std::to_string(server.port());
  struct Case {
    std::string path;
    Json extra;
    std::string answer;
  } cases[] = {
      {"/err", {}, R"({"status":500,"contentType":"application/json","body":[123,34,101,34,58,49,125]})"},
      {"/notype", {}, R"({"status":200,"contentType":null,"body":[97,98]})"},
      {"/odd", {}, R"({"status":200,"contentType":null,"body":[]})"},
      {"/echo", {{"method", "post"}, {"body", Json::parse("[104,105]")}},
       R"({"status":201,"contentType":"text/plain","body":[80,79,83,84,58,104,105]})"},
      {"/echo", {{"method", nullptr}}, R"({"status":201,"contentType":"text/plain","body":[71,69,84,58]})"},
  };
  for (const auto& c : cases) {
    Json args = Args(base + c.path);
    for (const auto& [k, v] : c.extra.items()) args[k] = v;
    auto reply = host.Call("loopback_fetch", args);
    ASSERT_FALSE(reply.is_error()) << c.path << ": " << reply.error();
    EXPECT_EQ(reply.value().dump(), c.answer) << c.path;
  }
  // Loopback requests never take the system proxy.
  EXPECT_EQ(server.requests().at(0).target, "/err");
}

TEST(LoopbackFetchTest, FailuresUseTheClientTexts) {
  int port = orva::testing::ClosedPort();
  HostHarness host;
  std::string url = "http://user:hunter2@127.0.0.1:" + std::to_string(port) + "/x";
  auto reply = host.Call("loopback_fetch", Args(url));
  ASSERT_TRUE(reply.is_error());
  // No retry, and the password never shows.
  EXPECT_EQ(reply.error(), "error sending request for url (http://user@127.0.0.1:" +
                               std::to_string(port) + "/x)");

  Json empty_method = Args("http://127.0.0.1:1/");
  empty_method["method"] = "";
  EXPECT_EQ(host.Call("loopback_fetch", empty_method).error(), "invalid HTTP method");

  GatewayLimits limits;
  limits.loopback_read = std::chrono::milliseconds(150);
  TEST_SetGatewayLimits(limits);
  FakeHttpServer silent([](const FakeRequest&, FakeConnection& c) { c.WaitClosed(5000); });
  auto timed_out = host.Call("loopback_fetch", Args(silent.Url("/q")));
  TEST_SetGatewayLimits(GatewayLimits{});
  EXPECT_EQ(timed_out.error(), "error sending request for url (" + silent.Url("/q") + ")");
}

TEST(LoopbackFetchTest, CancelByIdDropsARequestToASilentPeer) {
  HostHarness host;
  std::promise<void> arrived;
  std::promise<bool> closed;
  FakeHttpServer silent([&](const FakeRequest&, FakeConnection& c) {
    arrived.set_value();
    closed.set_value(c.WaitClosed(10000));
  });
  Json args = Args(silent.Url("/api/comfy/status"));
  args["requestId"] = "panel-1";
  auto pending = host.Start("loopback_fetch", args);
  arrived.get_future().wait();
  // The id is taken while the request runs.
  EXPECT_EQ(host.Call("loopback_fetch", args).error(), "DUPLICATE_REQUEST_ID: panel-1");
  EXPECT_TRUE(host.Call("cancel_gated_fetch", {{"requestId", "panel-1"}}).value().is_null());
  EXPECT_EQ(pending.get().error(), "REQUEST_CANCELLED");
  EXPECT_TRUE(closed.get_future().get());  // the connection was dropped
  EXPECT_EQ(RequestRegistry::Global().TEST_size(), 0u);

  // A cancel that comes first stops the request before it connects.
  host.Call("cancel_gated_fetch", {{"requestId", "early"}});
  args["requestId"] = "early";
  EXPECT_EQ(host.Call("loopback_fetch", args).error(), "REQUEST_CANCELLED");
  EXPECT_EQ(silent.connections(), 1);
}

TEST(LoopbackFetchTest, ThePagesTimeoutBoundsASilentPeer) {
  HostHarness host;
  std::promise<bool> closed;
  FakeHttpServer silent([&](const FakeRequest&, FakeConnection& c) { closed.set_value(c.WaitClosed(10000)); });
  Json args = Args(silent.Url("/q"));
  args["timeoutMs"] = 150;
  auto reply = host.Call("loopback_fetch", args);
  EXPECT_EQ(reply.error(), "error sending request for url (" + silent.Url("/q") + ")");
  EXPECT_TRUE(closed.get_future().get());
  args["timeoutMs"] = -1;
  EXPECT_TRUE(host.Call("loopback_fetch", args).is_error());
}

}  // namespace
}  // namespace orva::net
