#include "net/url.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "base/json.h"

namespace orva::net {
namespace {

std::string RunNode(const std::string& script) {
  std::string out;
  FILE* p = popen(("node " + script).c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Every case of the shared table parses as Node's built-in URL parses it.
TEST(UrlTest, AgreesWithNodeOnTheSharedTable) {
  std::string out = RunNode(std::string(ORVA_SOURCE_DIR) + "/tests/net/fixtures/url_cases.mjs");
  ASSERT_FALSE(out.empty()) << "node is needed for this test";
  Json cases = Json::parse(out);
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    std::string input = c["input"];
    auto url = ParseUrl(input);
    ASSERT_EQ(url.ok(), c["ok"].get<bool>()) << input << (url.ok() ? "" : " → " + url.error());
    if (!url.ok()) continue;
    EXPECT_EQ(url->Href(), c["href"]) << input;
    EXPECT_EQ(url->scheme + ":", c["protocol"]) << input;
    EXPECT_EQ(url->username, c["username"]) << input;
    EXPECT_EQ(url->password, c["password"]) << input;
    EXPECT_EQ(url->host, c["hostname"]) << input;
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c["port"]) << input;
    EXPECT_EQ(url->path, c["pathname"]) << input;
    EXPECT_EQ(url->query && !url->query->empty() ? "?" + *url->query : "", c["search"]) << input;
    EXPECT_EQ(url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "", c["hash"])
        << input;
  }
}

// An "xn--" label must decode to a valid label. Node's own parser has let
// this one through since Node 24, so it is checked here rather than in the
// shared table.
TEST(UrlTest, RefusesAnXnLabelThatDecodesToNoValidLabel) {
  auto url = ParseUrl("http://xn--a.com/");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "invalid international domain name");
}

TEST(UrlTest, OriginKeepsSchemeHostAndNonDefaultPortOnly) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: none
  } cases[] = {
      {"https://api.example.com:443/v1?key=secret", "https://api.example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"https://EXAMPLE.com:8443/x", "https://example.com:8443"},
      {"http://user:pass@host.example:81/p?q#f", "http://host.example:81"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://127.1/", "http://127.0.0.1"},
      {"http://münchen.de/", "http://xn--mnchen-3ya.de"},
      {"not a url", nullptr},
      {"file:///etc/passwd", nullptr},
      {"data:text/plain,x", nullptr},
  };
  for (const auto& c : cases) {
    auto origin = UrlOrigin(c.url);
    if (c.origin) EXPECT_EQ(origin.value_or("<none>"), c.origin) << c.url;
    else EXPECT_FALSE(origin) << c.url;
  }
}

TEST(UrlTest, LoopbackIsLocalhostOr127Or6Loopback) {
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://localhost:8188/prompt", true},
      {"http://LOCALHOST/", true},
      {"https://127.0.0.1/", true},
      {"http://127.8.9.10:1/", true},
      {"http://127.255.255.255/", true},
      {"http://127.1/", true},
      {"http://[::1]:8188/", true},
      {"http://0.0.0.0/", false},
      {"http://10.0.0.1/", false},
      {"http://a.localhost/", false},
      {"http://localhost./", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"ws://localhost/", false},
      {"file:///tmp/x", false},
      {"localhost:8188", false},
      {"not a url", false},
      {"http://128.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackUrl(c.url), c.loopback) << c.url;
}

TEST(UrlTest, HrefWithoutPasswordHidesOnlyThePassword) {
  auto url = ParseUrl("http://me:s3cret@example.com/a");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->HrefWithoutPassword(), "http://me@example.com/a");
}

}  // namespace
}  // namespace orva::net
