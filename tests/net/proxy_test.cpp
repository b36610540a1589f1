// gated_fetch through proxies: a real tinyproxy started by the test (its
// upstream is a loopback fake, so nothing leaves 127.0.0.1), a SOCKS5 fake,
// and the system proxy from the environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/fake_http.h"
#include "net/gated_fetch.h"
#include "net/host_harness.h"

namespace orva::net {
namespace {

namespace fs = std::filesystem;
using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;
using orva::testing::HostHarness;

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

// tinyproxy in the foreground, forwarding everything to an upstream fake.
class Tinyproxy {
 public:
  explicit Tinyproxy(int upstream_port) {
    dir_ = fs::temp_directory_path() / ("orva-tinyproxy-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    port_ = orva::testing::ClosedPort();
    std::ofstream(dir_ / "conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                                 << "LogFile \"" << (dir_ / "log").string() << "\"\n"
                                 << "LogLevel Info\nMaxClients 10\n"
                                 << "Upstream http 127.0.0.1:" << upstream_port << "\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("tinyproxy", "tinyproxy", "-d", "-c", (dir_ / "conf").c_str(), nullptr);
      _exit(127);
    }
    // Ready once its port accepts connections.
    for (int i = 0; i < 200 && !Listening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Tinyproxy() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fs::remove_all(dir_);
  }
  int port() const { return port_; }
  std::string Log() const {
    std::ifstream in(dir_ / "log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Listening() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port_));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

 private:
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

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
