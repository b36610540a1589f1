/*
 * Supplies scratch folders, environment changes, command calls and sample media to the ffmpeg
 * tests. Call sends a request through one dispatcher shared by the whole process and blocks until
 * the reply callback fulfils a promise. TestVideo encodes its clip on first use with the program
 * RealFfmpeg picks and records the folder in g_video_dir. The global test environment deletes that
 * folder after the last test.
 */
#include "ffmpeg/ffmpeg_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <iterator>

#include "ipc/command_table.h"
#include "ipc/task_pool.h"
#include "media/ffmpeg.h"

namespace fs = std::filesystem;

namespace orva::media::testing {
namespace {

// Call needs a sink for its requests but reports just the final reply, so events and channel
// messages are dropped.
class NullSink : public ipc::EventSink {
 public:
  void Emit(const std::string&, const std::string&) override {}
  void SendChannel(uint64_t, const std::string&) override {}
};

// Stays empty until TestVideo runs, which tells TearDown whether there is a folder to remove.
fs::path g_video_dir;

class VideoEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    if (!g_video_dir.empty()) fs::remove_all(g_video_dir, ec);
  }
};
// The initialiser registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new VideoEnvironment);

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "orva-ffmpeg-XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv& ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before the change, since setenv or unsetenv may invalidate the pointer
  // from getenv.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  return *this;
}

ScopedEnv::~ScopedEnv() {
  // Newest first, which matters when one name was set twice. With A in place, setting B and then C
  // saves A and B; undoing B and then A ends at A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

Answer Call(const std::string& command, const Json& args) {
  static ipc::TaskPool pool;
  static ipc::Dispatcher dispatcher(ipc::CommandTable(), ipc::AppHandle{}, pool);
  // Shared with the callback, so the promise lives until both sides are done with it.
  auto promise = std::make_shared<std::promise<ipc::Reply>>();
  ipc::Request req;
  req.command = command;
  req.payload.object = args;
  req.sink = std::make_shared<NullSink>();
  req.respond = [promise](ipc::Reply r) { promise->set_value(std::move(r)); };
  auto future = promise->get_future();
  // An unknown command gets no reply, so waiting on the future would block forever.
  if (!dispatcher.dispatch_command(std::move(req))) return {false, {}, "no such command"};
  ipc::Reply reply = future.get();
  if (reply.is_error()) return {false, {}, reply.error()};
  return {true, reply.value(), {}};
}

fs::path RealFfmpeg() {
  auto found = find_ffmpeg();
  return found ? *found : fs::path("/usr/bin/ffmpeg");
}

const fs::path& TestVideo() {
  static const fs::path video = [] {
    std::string tmpl = (fs::temp_directory_path() / "orva-ffmpeg-video-XXXXXX").string();
    g_video_dir = ::mkdtemp(tmpl.data());
    fs::path out = g_video_dir / "clip.mp4";
    auto made = run_ffmpeg(RealFfmpeg(),
                           {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()});
    // ADD_FAILURE is used because the ASSERT macros return void, which a lambda returning a path
    // cannot do. The static is initialised once, so later callers get the same path without
    // another attempt.
    if (!made.ok()) ADD_FAILURE() << "making the test video failed: " << made.error();
    return out;
  }();
  return video;
}

void WriteScript(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  // Only the owner gets the execute bit, so the script must be run by the user who wrote it.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::optional<std::pair<uint32_t, uint32_t>> PngSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A PNG starts with 8 signature bytes, a 4-byte chunk length and the type "IHDR", then width at
  // offset 16 and height at 20, which makes 24 bytes.
  std::string head(24, '\0');
  if (!in.read(head.data(), 24)) return std::nullopt;
  if (head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    // Without the unsigned cast, bytes from 0x80 up would be sign-extended and spoil the result.
    // For example, 00 00 01 40 gives 1 * 256 + 64 = 320.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  return std::make_pair(be32(16), be32(20));
}

}  // namespace orva::media::testing
