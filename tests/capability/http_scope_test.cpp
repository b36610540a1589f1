/*
 * Builds an HttpScope from three site names and checks both its pattern list and the URLs it
 * admits. Each named site becomes an https pattern covering all its paths, followed by the fixed
 * loopback patterns. The main table runs through one shared scope, while the last two tests build
 * their own to look at a single pattern and at unusable site names.
 */
#include "capability/http_scope.h"

#include <gtest/gtest.h>

namespace orva::capability {
namespace {

const HttpScope& Scope() {
  // Built on the first call and then shared; the tests only read it, so their order does not
  // matter.
  static const HttpScope scope =
      HttpScope::ForSites({"www.maker.test", "second.maker.test", "static.dreamina.test"});
  return scope;
}

TEST(HttpScope, ListsTheSevenEntriesInOrder) {
  std::vector<std::string> texts;
  for (const auto& p : Scope().patterns()) texts.push_back(p.Text());
  EXPECT_EQ(texts, (std::vector<std::string>{"https://www.maker.test/**", "https://second.maker.test/**",
                                             "https://static.dreamina.test/**", "http://localhost:*",
                                             "http://127.0.0.1:*", "http://localhost:*/**",
                                             "http://127.0.0.1:*/**"}));
}

TEST(HttpScope, AdmitsPlainLoopbackAndTheConfiguredSitesOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8188/prompt", true},
      {"http://127.0.0.1:8188", true},
      {"http://127.0.0.1/", true},
      {"http://localhost:3000/a/b?c=d", true},
      {"http://LOCALHOST:3000/", true},
      {"https://www.maker.test/api/announcements?x=1", true},
      {"https://www.maker.test:443/a", true},
      {"https://second.maker.test/", true},
      {"https://static.dreamina.test/cli/version.json", true},
      // https to loopback, other loopback spellings, other hosts.
      {"https://127.0.0.1:8188/prompt", false},
      {"https://localhost:8188/", false},
      {"http://0.0.0.0:8188/", false},
      {"http://[::1]:8188/", false},
      {"http://127.0.0.2:8188/", false},
      {"http://x.localhost:8188/", false},
      {"http://localhost.:8188/", false},
      {"https://www.maker.test:8443/a", false},
      {"http://www.maker.test/a", false},
      {"https://evil.test/api/announcements", false},
      {"https://www.maker.test.evil.test/", false},
      {"https://evil.test/?u=https://www.maker.test/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Scope().Allows(c.url), c.allowed) << c.url;
}

TEST(HttpScope, PatternWithoutPathAdmitsOnlyTheRoot) {
  HttpScope scope({*ParseUrlPattern("http://127.0.0.1:*")});
  EXPECT_TRUE(scope.Allows("http://127.0.0.1:9/"));
  EXPECT_FALSE(scope.Allows("http://127.0.0.1:9/prompt"));
  // Even a query on the root path is refused, because the pattern carries neither path nor query.
  EXPECT_FALSE(scope.Allows("http://127.0.0.1:9/?q=1"));
}

TEST(HttpScope, AnEmptySiteSettingGrantsNothing) {
  HttpScope scope = HttpScope::ForSites({"", "bad host", "ok.test"});
  EXPECT_EQ(scope.patterns().size(), 6u);
  EXPECT_TRUE(scope.Allows("https://ok.test/"));
}

}  // namespace
}  // namespace orva::capability
