// A fake system opener that records what commands asked of it. Includes the
// shared folders, files, environment overrides and command runner too.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/opener.h"
#include "support/command_runner.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orva::testing {

namespace fs = std::filesystem;

// Records what commands asked of the system opener; fails with `fail_text`
// when that is set.
class RecordingOpener : public platform::Opener {
 public:
  Status Open(const std::string& target) override;
  Status Reveal(const fs::path& file) override;

  std::vector<std::string> opened() const;
  std::vector<fs::path> revealed() const;
  std::optional<std::string> fail_text;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<fs::path> revealed_;
};

}  // namespace orva::testing
