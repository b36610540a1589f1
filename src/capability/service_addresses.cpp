#include "capability/service_addresses.h"

#ifndef ORVA_TUTORIAL_URL
#define ORVA_TUTORIAL_URL "https://www.maker.invalid/tutorial"
#endif
#ifndef ORVA_FILING_NUMBER
#define ORVA_FILING_NUMBER ""
#endif
#ifndef ORVA_ANNOUNCEMENT_BASE
// Empty: the build has no announcement service and the page asks nothing.
#define ORVA_ANNOUNCEMENT_BASE ""
#endif
// The cloud-GPU rental service: its developer API, its app market, and the
// web pages of both. The release build sets the real hosts.
#ifndef ORVA_CLOUD_GPU_API_BASE
#define ORVA_CLOUD_GPU_API_BASE "https://api.cloud-gpu.invalid"
#endif
#ifndef ORVA_CLOUD_GPU_MARKET_BASE
#define ORVA_CLOUD_GPU_MARKET_BASE "https://market-api.cloud-gpu.invalid"
#endif
#ifndef ORVA_CLOUD_GPU_WEB_BASE
#define ORVA_CLOUD_GPU_WEB_BASE "https://www.cloud-gpu.invalid"
#endif
#ifndef ORVA_CLOUD_GPU_MARKET_WEB_BASE
#define ORVA_CLOUD_GPU_MARKET_WEB_BASE "https://market.cloud-gpu.invalid"
#endif
#ifndef ORVA_DREAMINA_VERSION_URL
#define ORVA_DREAMINA_VERSION_URL "https://static.dreamina.invalid/dreamina/cli/version.json"
#endif
#ifndef ORVA_DREAMINA_INSTALL_SCRIPT_URL
#define ORVA_DREAMINA_INSTALL_SCRIPT_URL "https://dreamina.invalid/cli"
#endif
#ifndef ORVA_DREAMINA_INSTALL_SCRIPT_SHA256
// Empty: the install script's digest is logged but not compared.
#define ORVA_DREAMINA_INSTALL_SCRIPT_SHA256 ""
#endif
#ifndef ORVA_LIBTV_INSTALLER_LANDING_URL
#define ORVA_LIBTV_INSTALLER_LANDING_URL "https://libtv.invalid/api/www/landing-activities/getById?id=240"
#endif
#ifndef ORVA_FILING_URL
#define ORVA_FILING_URL "https://beian.miit.gov.cn/"
#endif

namespace orva::capability {
namespace {

struct Row {
  const char* key;      // the answer's key
  const char* setting;  // the build setting's name without the ORVA_ prefix
  const char* value;    // the build setting's value
};

// One row per service the page reaches; neighbours add theirs here.
constexpr Row kRows[] = {
    {"tutorialUrl", "TUTORIAL_URL", ORVA_TUTORIAL_URL},
    {"filingNumber", "FILING_NUMBER", ORVA_FILING_NUMBER},
    {"filingUrl", "FILING_URL", ORVA_FILING_URL},
    {"announcementBase", "ANNOUNCEMENT_BASE", ORVA_ANNOUNCEMENT_BASE},
    {"cloudGpuApiBase", "CLOUD_GPU_API_BASE", ORVA_CLOUD_GPU_API_BASE},
    {"cloudGpuMarketBase", "CLOUD_GPU_MARKET_BASE", ORVA_CLOUD_GPU_MARKET_BASE},
    {"cloudGpuWebBase", "CLOUD_GPU_WEB_BASE", ORVA_CLOUD_GPU_WEB_BASE},
    {"cloudGpuMarketWebBase", "CLOUD_GPU_MARKET_WEB_BASE", ORVA_CLOUD_GPU_MARKET_WEB_BASE},
    {"dreaminaVersionUrl", "DREAMINA_VERSION_URL", ORVA_DREAMINA_VERSION_URL},
    {"dreaminaInstallScriptUrl", "DREAMINA_INSTALL_SCRIPT_URL", ORVA_DREAMINA_INSTALL_SCRIPT_URL},
    {"dreaminaInstallScriptSha256", "DREAMINA_INSTALL_SCRIPT_SHA256", ORVA_DREAMINA_INSTALL_SCRIPT_SHA256},
    {"libtvInstallerLandingUrl", "LIBTV_INSTALLER_LANDING_URL", ORVA_LIBTV_INSTALLER_LANDING_URL},
};

}  // namespace

Json ServiceAddresses(bool automation, const EnvReader& env) {
  Json out = Json::object();
  for (const Row& row : kRows) {
    std::string value = row.value;
    if (automation) {
      std::string name = std::string("ORVA_TEST_") + row.setting;
      if (const char* over = env(name.c_str())) value = over;
    }
    out[row.key] = value;
  }
  return out;
}

}  // namespace orva::capability
