/*
 * Reads the service address settings twice with the same fake environment, once with the
 * automation flag off and once with it on. The first result must equal the build's macros although
 * overrides are present, and the second must take the overrides where there are some.
 */
#include "capability/service_addresses.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orva::capability {
namespace {

TEST(ServiceAddresses, AnswersTheBuildSettingsAndTakesTestOverridesOnlyUnderAutomation) {
  std::map<std::string, std::string> vars = {
      {"ORVA_TEST_TUTORIAL_URL", "http://127.0.0.1:9/guide"},
      {"ORVA_TEST_FILING_NUMBER", "测ICP备00000001号"},
      {"ORVA_TEST_ANNOUNCEMENT_BASE", "http://127.0.0.1:9"},
      {"ORVA_TEST_CLOUD_GPU_API_BASE", "http://127.0.0.1:7"},
      {"ORVA_TEST_DREAMINA_VERSION_URL", "http://127.0.0.1:9/version.json"},
  };
  // Answers like getenv, with null for an unset name. The returned pointers refer into vars, so
  // the map must outlive the reader and stay unchanged.
  EnvReader env = [&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  Json plain = ServiceAddresses(false, env);
  ASSERT_EQ(plain.size(), 12u);
  // The object keeps insertion order; sorted by name, announcementBase would come before
  // tutorialUrl.
  EXPECT_EQ(plain.begin().key(), "tutorialUrl");
  // The build's own settings, whatever this build was configured with.
  EXPECT_EQ(plain["tutorialUrl"], ORVA_TUTORIAL_URL);
  EXPECT_EQ(plain["filingNumber"], ORVA_FILING_NUMBER);
  EXPECT_EQ(plain["filingUrl"], ORVA_FILING_URL);
  EXPECT_EQ(plain["cloudGpuApiBase"], ORVA_CLOUD_GPU_API_BASE);
  EXPECT_EQ(plain["cloudGpuMarketWebBase"], ORVA_CLOUD_GPU_MARKET_WEB_BASE);
  EXPECT_EQ(plain["dreaminaVersionUrl"], ORVA_DREAMINA_VERSION_URL);
  EXPECT_EQ(plain["dreaminaInstallScriptUrl"], ORVA_DREAMINA_INSTALL_SCRIPT_URL);
  EXPECT_EQ(plain["libtvInstallerLandingUrl"], ORVA_LIBTV_INSTALLER_LANDING_URL);

  Json test = ServiceAddresses(true, env);
  EXPECT_EQ(test["tutorialUrl"], "http://127.0.0.1:9/guide");
  EXPECT_EQ(test["filingNumber"], "测ICP备00000001号");
  EXPECT_EQ(test["announcementBase"], "http://127.0.0.1:9");
  EXPECT_EQ(test["cloudGpuApiBase"], "http://127.0.0.1:7");
  EXPECT_EQ(test["dreaminaVersionUrl"], "http://127.0.0.1:9/version.json");
  // Settings without an override keep their build value.
  EXPECT_EQ(test["filingUrl"], ORVA_FILING_URL);
}

}  // namespace
}  // namespace orva::capability
