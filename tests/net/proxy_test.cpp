// gated_fetch through proxies: a real tinyproxy started by the test (its
// upstream is a loopback fake, so nothing leaves 127.0.0.1), a SOCKS5 fake,
// and the system proxy from the environment.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "support/fake_http.h"
#include "net/gated_fetch.h"
#include "net/host_harness.h"

namespace orva::net {
namespace {

namespace fs = std::filesystem;
using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;
using orva::testing::HostHarness;
using orva::testing::Tinyproxy;

Json FetchArgs(const std::string& id, const std::string& url, const std::string& proxy) {
  Json args{{"requestId", id}, {"url", url}, {"headers", Json::array()},
            {"onEvent", "__CHANNEL__:1"}};
  if (!proxy.empty()) args["proxy"] = proxy;
  return args;
}

FakeHttpServer::Handler Answer(const std::string& body) {
  return [body](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", body));
  };
}

std::string BodyOf(HostHarness& host) {
  auto chunks = orva::testing::DataChunks(host.sink().messages());
  return chunks.empty() ? "" : chunks.back();
}

// Sets an environment variable for one test.
struct EnvScope {
  std::string name;
  EnvScope(std::string n, const std::string& value) : name(std::move(n)) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvScope() { unsetenv(name.c_str()); }
};

TEST(ProxyTest, CustomHttpProxyCarriesANonLoopbackRequest) {
  FakeHttpServer upstream(Answer("via tinyproxy"));
  Tinyproxy proxy(upstream.port());
  ASSERT_TRUE(proxy.Listening()) << "tinyproxy did not start";
  HostHarness host;
  auto reply = host.Call("gated_fetch", FetchArgs("tp", "http://provider.example/v1/models",
                                                  "http://127.0.0.1:" + std::to_string(proxy.port())));
  ASSERT_FALSE(reply.is_error()) << reply.error();
  EXPECT_EQ(BodyOf(host), "via tinyproxy");
  EXPECT_NE(proxy.Log().find("GET http://provider.example/v1/models"), std::string::npos)
      << proxy.Log();
}

TEST(ProxyTest, SystemProxyFromTheEnvironmentButNeverForLoopback) {
  FakeHttpServer upstream(Answer("via system proxy"));
  Tinyproxy proxy(upstream.port());
  ASSERT_TRUE(proxy.Listening());
  EnvScope env("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  HostHarness host;
  ASSERT_FALSE(host.Call("gated_fetch", FetchArgs("sys", "http://provider.example/a", "")).is_error());
  EXPECT_EQ(BodyOf(host), "via system proxy");

  FakeHttpServer local(Answer("direct"));
  // A custom proxy that cannot be reached is ignored for loopback too.
  ASSERT_FALSE(host.Call("gated_fetch", FetchArgs("loop", local.Url("/b"), "127.0.0.1:1")).is_error());
  EXPECT_EQ(BodyOf(host), "direct");
  EXPECT_EQ(local.requests().at(0).target, "/b");
}

TEST(ProxyTest, BareHostAndPortIsAnHttpProxy) {
  FakeHttpServer fake_proxy(Answer("proxied"));
  HostHarness host;
  ASSERT_FALSE(host.Call("gated_fetch", FetchArgs("bare", "http://0.0.0.0:8080/x",
                                                  " 127.0.0.1:" + std::to_string(fake_proxy.port()) + " "))
                   .is_error());
  // 0.0.0.0 is not loopback, so the request went through the proxy.
  EXPECT_EQ(fake_proxy.requests().at(0).target, "http://0.0.0.0:8080/x");
}

// The proxy is chosen again for every redirect target: loopback direct,
// anything else through the custom proxy.
TEST(ProxyTest, EachRedirectTargetGetsItsOwnRoad) {
  int direct_port = 0;
  FakeHttpServer direct([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/out") {
      c.Write(FakeHttpServer::Response(302, "", "", {"Location: http://0.0.0.0:8080/x"}));
    } else {
      c.Write(FakeHttpServer::Response(200, "text/plain", "direct" + r.target));
    }
  });
  direct_port = direct.port();
  FakeHttpServer fake_proxy([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "http://0.0.0.0:8080/back") {
      c.Write(FakeHttpServer::Response(
          302, "", "", {"Location: http://127.0.0.1:" + std::to_string(direct_port) + "/home"}));
    } else {
      c.Write(FakeHttpServer::Response(200, "text/plain", "proxied"));
    }
  });
  const std::string proxy = "127.0.0.1:" + std::to_string(fake_proxy.port());
  {
    HostHarness host;
    ASSERT_FALSE(host.Call("gated_fetch", FetchArgs("out", direct.Url("/out"), proxy)).is_error());
    EXPECT_EQ(BodyOf(host), "proxied");
  }
  {
    HostHarness host;
    ASSERT_FALSE(host.Call("gated_fetch", FetchArgs("back", "http://0.0.0.0:8080/back", proxy)).is_error());
    EXPECT_EQ(BodyOf(host), "direct/home");
  }
  auto seen = fake_proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "http://0.0.0.0:8080/x");
  EXPECT_EQ(seen[1].target, "http://0.0.0.0:8080/back");
}

TEST(ProxyTest, Socks5ProxiesGetTheNameOrTheAddress) {
  FakeHttpServer target(Answer("via socks"));
  orva::testing::FakeSocks5 socks(target.port());
  std::string at = "127.0.0.1:" + std::to_string(socks.port());
  HostHarness host;
  auto reply = host.Call("gated_fetch", FetchArgs("s5h", "http://provider.example/m", "socks5h://" + at));
  ASSERT_FALSE(reply.is_error()) << reply.error();
  EXPECT_EQ(BodyOf(host), "via socks");
  reply = host.Call("gated_fetch", FetchArgs("s5", "http://10.1.2.3:81/m", "socks5://" + at));
  ASSERT_FALSE(reply.is_error()) << reply.error();
  EXPECT_EQ(socks.destinations(),
            (std::vector<std::string>{"provider.example:80", "10.1.2.3:81"}));
  EXPECT_EQ(target.requests().at(0).Header("host"), "provider.example");
}

TEST(ProxyTest, UnreachableCustomProxyNamesTheCustomEgress) {
  int port = orva::testing::ClosedPort();
  HostHarness host;
  auto reply = host.Call("gated_fetch", FetchArgs("dead", "https://API.provider.example:443/v1",
                                                  "http://127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.error(), "HTTP connection failed for https://api.provider.example (egress: 自定义代理)");
}

TEST(ProxyTest, CustomProxyTextsAreNormalised) {
  struct Case {
    const char* text;
    const char* url;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"http://127.0.0.1", "http://127.0.0.1:80"},
      {"https://proxy.example", "https://proxy.example:443"},
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080"},
      {"SOCKS4A://h", "socks4a://h:1080"},
      {"socks4://h:9", "socks4://h:9"},
      {"socks5h://user:pw@h", "socks5h://user:pw@h:1080"},
      {"socks9://127.0.0.1:1", nullptr},
      {"localhost:8080", nullptr},  // parses as the scheme "localhost"
      {"ftp://h:21", nullptr},
      {"http://", nullptr},
  };
  for (const auto& c : cases) {
    auto p = ParseCustomProxy(c.text);
    if (c.url) {
      ASSERT_TRUE(p.ok()) << c.text;
      EXPECT_EQ(p->url, c.url) << c.text;
    } else {
      ASSERT_FALSE(p.ok()) << c.text;
      EXPECT_EQ(p.error(), "HTTP proxy configuration invalid");
    }
  }
}

}  // namespace
}  // namespace orva::net
