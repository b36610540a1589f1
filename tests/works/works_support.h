// Fixtures of the works tests: temporary folders, environment overrides, a
// recording opener, and commands run through the real dispatcher.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "platform/opener.h"

namespace orva::testing {

namespace fs = std::filesystem;

// A fresh folder removed (with its content) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) one environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Writes `text` to `path`, creating its folders.
void WriteFile(const fs::path& path, const std::string& text);
std::string ReadFile(const fs::path& path);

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

// The answer of one command: ok with its JSON, or the error text.
struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

// Runs commands through the real dispatcher and command table with the
// given data root (exe_dir), resource folder and per-user folder.
class CommandRunner {
 public:
  CommandRunner(std::optional<fs::path> exe_dir, fs::path resource_dir, fs::path app_data_dir);
  ~CommandRunner();
  Answer Call(const std::string& command, const Json& args = Json::object());

 private:
  ipc::TaskPool pool_;
  ipc::Dispatcher dispatcher_;
};

}  // namespace orva::testing
