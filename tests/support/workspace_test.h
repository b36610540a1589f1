// A test whose HOME is a fresh temporary folder, so that the default archive
// and workspace roots lie inside it, with a command runner over the real
// dispatcher.
#pragma once

#include <gtest/gtest.h>

#include "support/recording_opener.h"

namespace orva::testing {

class WorkspaceTest : public ::testing::Test {
 protected:
  TempDir t_;
  ScopedEnv home_{"HOME", t_.path().string()};
  CommandRunner run_{t_ / "exe", t_ / "res", t_ / "appdata"};
  fs::path archive_ = t_ / "KSPV-data" / "Palvoria-存档";
  fs::path ws_ = archive_ / "skill-data";
};

}  // namespace orva::testing
