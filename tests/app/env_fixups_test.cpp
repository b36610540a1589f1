/*
 * Checks how environment variables are amended: two functions take the old value and return the
 * new one, and ApplyEnvironmentFixups writes such results back into the process environment. The
 * table cases give their name in the failure message.
 */
#include "app/env_fixups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orva::app {
namespace {

struct Case {
  const char* name;
  // nullopt is a variable that is not set, as distinct from an empty one.
  std::optional<std::string> before;
  std::string after;
};

// The feature's name counts even in a disable switch, but only in its exact letter case. A value
// that is not valid UTF-8 is dropped whole, not mended.
TEST(FixBrowserArgs, AddsTheHevcSwitchUnlessTheFeatureIsNamed) {
  const std::string kSwitch = "--enable-features=PlatformHEVCDecoderSupport";
  const Case cases[] = {
      {"unset", std::nullopt, kSwitch},
      {"empty", "", kSwitch},
      {"other switches", "--foo --bar=1", "--foo --bar=1 " + kSwitch},
      {"other features", "--enable-features=A,B", "--enable-features=A,B " + kSwitch},
      {"feature enabled", "--enable-features=A,PlatformHEVCDecoderSupport",
       "--enable-features=A,PlatformHEVCDecoderSupport"},
      {"feature in a disable switch", "--disable-features=PlatformHEVCDecoderSupport",
       "--disable-features=PlatformHEVCDecoderSupport"},
      {"feature in other letter case", "--enable-features=platformhevcdecodersupport",
       "--enable-features=platformhevcdecodersupport " + kSwitch},
      {"not valid UTF-8", std::string("--x=\xff\xfe"), kSwitch},
  };
  for (const auto& c : cases) EXPECT_EQ(FixBrowserArgs(c.before), c.after) << c.name;
}

// Pieces are trimmed, empty ones dropped, and the missing entries appended in a fixed order. The
// match ignores case but takes the piece whole, so localhost:8080 does not stand in for localhost.
TEST(FixNoProxy, AppendsTheMissingLoopbackEntries) {
  const Case cases[] = {
      {"unset", std::nullopt, "localhost,127.0.0.1,::1"},
      {"empty", "", "localhost,127.0.0.1,::1"},
      {"blanks, an empty piece, capitals", " example.com , ,LOCALHOST\t", "example.com,LOCALHOST,127.0.0.1,::1"},
      {"localhost with a port", "localhost:8080", "localhost:8080,localhost,127.0.0.1,::1"},
      {"all present", "::1,127.0.0.1,localhost", "::1,127.0.0.1,localhost"},
      {"unicode white space", "\xe3\x80\x80" "a.test\xc2\xa0,", "a.test,localhost,127.0.0.1,::1"},
      {"not valid UTF-8", std::string("a.test,\xc3\x28"), "localhost,127.0.0.1,::1"},
      {"only commas", ",,,", "localhost,127.0.0.1,::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixNoProxy(c.before), c.after) << c.name;
}

TEST(ApplyEnvironmentFixups, WritesAllThreeVariables) {
  setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--a", 1);
  unsetenv("NO_PROXY");
  // Each spelling is worked out from its own old value, so internal.test appears in the lower-case
  // one only.
  setenv("no_proxy", "internal.test", 1);
  EXPECT_EQ(ApplyEnvironmentFixups(), "");
  EXPECT_STREQ(getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"),
               "--a --enable-features=PlatformHEVCDecoderSupport");
  EXPECT_STREQ(getenv("NO_PROXY"), "localhost,127.0.0.1,::1");
  EXPECT_STREQ(getenv("no_proxy"), "internal.test,localhost,127.0.0.1,::1");
}

}  // namespace
}  // namespace orva::app
