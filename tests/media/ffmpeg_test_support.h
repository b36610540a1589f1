// Shared ground of the ffmpeg tests: temporary folders, environment changes
// undone at scope end, the real command table, and test videos made with the
// real ffmpeg.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "support/command_runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orva::media::testing {

using ::orva::testing::Answer;
using ::orva::testing::TempDir;

using ::orva::testing::ScopedEnv;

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
