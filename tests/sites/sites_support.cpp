/*
 * Runs one command of the API-site tests against folders the caller picks, building a new app
 * handle and runner for each call.
 */
#include "sites_support.h"

#include <cstdlib>
#include <memory>

namespace sites_test {

namespace fs = std::filesystem;

Answer Call(const std::string& command, const orva::Json& args, const fs::path& data_root,
            const fs::path& resource_dir) {
  orva::ipc::AppHandle app = orva::testing::AppWith(data_root, resource_dir, data_root / "appdata");
  app.events = std::make_shared<orva::ipc::NullEventSink>();
  orva::testing::CommandRunner runner(app, app.events);
  return runner.Call(command, args);
}

// Only the variable's presence counts, so an empty value also answers true.
bool HaveKeyring() { return std::getenv("ORVA_SITES_TEST_KEYRING") != nullptr; }

}  // namespace sites_test
