// Shared ground of the ffmpeg tests: temporary folders, environment changes
// undone at scope end, the real command table, and test videos made with the
// real ffmpeg.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/dispatcher.h"
#include "ipc/json.h"

namespace orva::media::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with none, unsets) environment variables; restores them when it
// ends. Tests run one at a time, so the process environment is theirs.
class ScopedEnv {
 public:
  ScopedEnv& Set(const std::string& name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

// Runs one command through the real dispatcher and waits for its answer.
Answer Call(const std::string& command, const Json& args);

// A 2-second 320x240 video at 25 fps with a sine audio track, made once per
// test run by the real ffmpeg (absolute path).
const std::filesystem::path& TestVideo();

// The real ffmpeg on this machine (the tests need it).
std::filesystem::path RealFfmpeg();

// Writes an executable shell script.
void WriteScript(const std::filesystem::path& path, const std::string& body);

// Width and height from a PNG file's header; none when it is no PNG.
std::optional<std::pair<uint32_t, uint32_t>> PngSize(const std::filesystem::path& path);

}  // namespace orva::media::testing
