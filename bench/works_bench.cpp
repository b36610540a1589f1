// Works scan figures: ws_scan_projects over an archive of 1,000 works with
// 50 shots each, against plain loops over the same project.json files in the
// same run (read only; read and parse into a JSON tree). The goal: the scan
// stays within 1.5x of the plain read-and-parse loop. Exits 1 when missed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/works_move.h"
#include "files/works_scan.h"
#include "app/command_table.h"
#include "ipc/dispatcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWorks = 1000;
constexpr int kShots = 50;
constexpr int kRounds = 5;

// Builds one work that differs from the others in id, name and time stamp. The ordered JSON type
// keeps the fields in the order they are set here.
std::string ProjectJson(int work) {
  nlohmann::ordered_json p;
  p["id"] = "p" + std::to_string(work);
  p["name"] = "作品 " + std::to_string(work);
  p["productType"] = "palvo";
  p["updatedAt"] = 1718000000000 + work;
  nlohmann::ordered_json shots = nlohmann::ordered_json::array();
  for (int s = 0; s < kShots; ++s) {
    shots.push_back({{"id", "s" + std::to_string(s)},
                     {"episode", 1 + s / 10},
                     {"prompt", "夜晚的城市街道，主角撑伞走过霓虹灯下的积水，镜头缓慢推进，电影感光影"},
                     {"image", "shots/" + std::to_string(s) + ".png"},
                     {"video", "videos/" + std::to_string(s) + ".mp4"},
                     {"duration", 5.0},
                     {"assetRefs", {"a1", "a2"}}});
  }
  p["shots"] = shots;
  // The brace depth decides the shape: a braced list made up only of name and value pairs becomes
  // an object, any other an array. This gives an array of two objects.
  p["assets"] = {{{"id", "a1"}, {"name", "主角"}}, {{"id", "a2"}, {"name", "街道"}}};
  return p.dump();
}

// Takes every entry of the folder for a work, which holds because main creates nothing else there.
// The loops call it inside their timed part, so they pay for listing the folder just as a scan
// must.
std::vector<fs::path> ProjectFiles(const fs::path& line) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(line)) out.push_back(e.path() / "project.json");
  return out;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs f five times and keeps the fastest, so a cold file cache in the first round does not decide
// the figure. Whatever f changes happens five times: sink, for example, adds up over all rounds.
template <class F>
double Best(F f) {
  double best = 1e18;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, Millis(Clock::now() - t0));
  }
  return best;
}

}  // namespace

int main() {
  // The process id keeps runs that overlap in time out of each other's folders.
  fs::path home = fs::temp_directory_path() / ("orva-works-bench-" + std::to_string(getpid()));
  fs::path line = home / "KSPV-data" / "Palvoria-存档" / "skill-data" / ".palvo";
  size_t bytes = 0;
  for (int w = 0; w < kWorks; ++w) {
    fs::create_directories(line / ("work-" + std::to_string(w)));
    std::string text = ProjectJson(w);
    bytes += text.size();
    std::ofstream(line / ("work-" + std::to_string(w)) / "project.json", std::ios::binary) << text;
  }
  // Set before the pool and dispatcher are made, so that a lookup of the home folder finds the
  // scratch tree, and so that the environment is not changed while their threads might read it.
  setenv("HOME", home.c_str(), 1);

  orva::ipc::TaskPool pool(2);
  orva::ipc::AppHandle app;
  app.app_data_dir = home / "appdata";
  orva::ipc::Dispatcher dispatcher(orva::app::CommandTable(), app, pool);
  size_t listed = 0;
  double scan = Best([&] {
    orva::ipc::Request req;
    req.command = "ws_scan_projects";
    // Nothing waits after the dispatch, so the figure needs this command to answer before
    // DispatchCommand returns. The callback also takes the reply for a list and does not test it
    // for an error.
    req.respond = [&](orva::ipc::Reply r) { listed = r.value().size(); };
    dispatcher.DispatchCommand(std::move(req));
  });

  fs::path workspace = line.parent_path();
  // Calls the scan directly; the gap to the figure above is the cost of dispatch and reply. It
  // sets listed again, so the count reported and checked at the end is the one from here.
  double scan_only = Best([&] { listed = orva::files::ScanProjects(workspace).size(); });

  // Collects sizes from both loops and is printed at the end, so their work has a visible result
  // and cannot be optimized away.
  size_t sink = 0;
  double read_only = Best([&] {
    for (const auto& f : ProjectFiles(line)) sink += Slurp(f).size();
  });
  double read_parse = Best([&] {
    for (const auto& f : ProjectFiles(line)) {
      auto doc = nlohmann::json::parse(Slurp(f));
      // Reads a few fields of the parsed tree, as a real user of the document would.
      sink += doc["shots"].size() + doc["assets"].size() + doc["id"].get<std::string>().size();
    }
  });
  // The timings are all taken by now, and the rename test below needs no files.
  fs::remove_all(home);

  // With 300 ms for the scan and 200 ms for the loop the ratio is 1.50, which still meets the
  // goal.
  double ratio = scan / read_parse;
  std::printf("works: %d works x %d shots, %.1f MiB of project.json (best of %d)\n", kWorks, kShots,
              bytes / 1048576.0, kRounds);
  std::printf("  ws_scan_projects          %8.1f ms  (%zu works listed)\n", scan, listed);
  std::printf("    of which the scan itself %6.1f ms\n", scan_only);
  std::printf("  plain loop, read          %8.1f ms\n", read_only);
  std::printf("  plain loop, read + parse  %8.1f ms\n", read_parse);
  std::printf("  scan / read+parse = %.2f (goal <= 1.5): %s   [sink %zu]\n", ratio,
              ratio <= 1.5 ? "met" : "MISSED", sink);

  // A folder that stays busy: five attempts with the real pauses between them.
  orva::files::MoveOps busy{[](const fs::path&, const fs::path&) {
                              // Reports busy without touching the disk, so "a" and "b" need not
                              // exist and every attempt fails the same way.
                              return std::make_error_code(std::errc::device_or_resource_busy);
                            },
                            orva::files::SystemMoveOps().sleep};
  auto t0 = Clock::now();
  orva::files::RetriedRename(busy, "a", "b");
  std::printf("  busy rename, five attempts: %.0f ms until the failure is answered (about 1,500)\n",
              Millis(Clock::now() - t0));
  // Success needs both a complete listing of 1,000 works and the ratio within its goal, so a fast
  // scan that missed works still exits with 1.
  return listed == static_cast<size_t>(kWorks) && ratio <= 1.5 ? 0 : 1;
}
