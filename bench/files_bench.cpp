// File commands through the dispatcher against the same work done with
// plain POSIX calls in the same run: atomic writes of 1,000 small files
// and a listing of a 10,000-entry folder. Prints the figures.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/atomic_write.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "app/command_table.h"
#include "ipc/dispatcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orva::Json;
using orva::ipc::Reply;

// The names f0.json to f999.json repeat in all five rounds, so from the second round on each write
// lands on a name that already exists. Every path makes 5 x 1,000 = 5,000 timed writes.
constexpr int kFiles = 1000;
constexpr int kEntries = 10000;
constexpr int kRounds = 5;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Makes the answer callback of the dispatcher look like a plain blocking call: Call hands over one
// request and sleeps until its reply is there, so the caller can time the whole trip, including
// any change of thread.
class Runner {
 public:
  Runner() : dispatcher_(orva::app::CommandTable(), orva::ipc::AppHandle{}, pool_) {}
  Reply Call(const char* name, Json args) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Reply> got;
    orva::ipc::Request req;
    req.command = name;
    req.payload.object = std::move(args);
    req.sink = std::make_shared<orva::ipc::NullEventSink>();
    // The callback holds references to locals of Call, which is sound because Call cannot return
    // before got is filled. The notify happens under the lock on purpose: otherwise the waiter
    // could wake, return and destroy cv while notify_all is still running on it.
    req.respond = [&](Reply r) {
      std::lock_guard lock(mu);
      got.emplace(std::move(r));
      cv.notify_all();
    };
    dispatcher_.DispatchCommand(std::move(req));
    std::unique_lock lock(mu);
    // The predicate covers a reply that arrives before this thread starts to wait, and also
    // spurious wake-ups.
    cv.wait(lock, [&] { return got.has_value(); });
    return std::move(*got);
  }

 private:
  // Must stay above dispatcher_: members are built in this order and destroyed in reverse, so the
  // pool exists before the dispatcher takes it and outlives it.
  orva::ipc::TaskPool pool_;
  orva::ipc::Dispatcher dispatcher_;
};

// Writes to tmp, flushes, then renames over path, so a reader of path sees the old bytes or the
// new ones but no half-written file. The fsync has to come before the rename, so that the data is
// flushed before the name points to it. A short write counts as failure, and any failure ends the
// run.
void PosixAtomicWrite(const std::string& path, const std::string& tmp, const std::string& bytes) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror("posix write");
    std::exit(1);
  }
}

// Counts the entries that lstat can read, so each entry costs a metadata call as well as a name.
// The count includes "." and "..": a folder with 10,000 files gives 10,002.
size_t PosixList(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  size_t n = 0;
  while (struct dirent* e = ::readdir(d)) {
    struct stat st {};
    std::string p = dir + "/" + e->d_name;
    if (::lstat(p.c_str(), &st) == 0) ++n;
  }
  ::closedir(d);
  return n;
}

// Takes its own copy to sort, so the caller's order is kept. With an even count it returns the
// upper of the two middle values: for 5,000 samples, the one at index 2,500.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The overhead is relative to the direct time: 2 ms direct and 3 ms dispatched print +50.0 %.
void Print(const char* what, double direct, double dispatched) {
  std::printf("%-42s direct %9.3f ms   dispatcher %9.3f ms   overhead %+6.1f %%\n", what, direct, dispatched,
              (dispatched - direct) / direct * 100.0);
}

}  // namespace

int main() {
  fs::path base = fs::path(ORVA_BUILD_DIR) / "bench-files";
  // Clears what an aborted run may have left, so that every run starts from empty folders.
  fs::remove_all(base);
  fs::create_directories(base / "posix");
  fs::create_directories(base / "cmd");
  fs::create_directories(base / "lib");
  Runner runner;
  const std::string content = "{\"id\":\"w1\",\"name\":\"作品\",\"shots\":[1,2,3]}";

  // Atomic writes: the two sides interleaved file by file, so that the
  // disk's flush stalls fall on both alike. Totals are best of several
  // rounds; the per-file medians are what a busy disk disturbs least.
  double best_direct = 1e18, best_cmd = 1e18;
  double best_lib = 1e18;
  std::vector<double> direct_each, cmd_each, lib_each;
  for (int round = 0; round < kRounds; ++round) {
    Clock::duration direct{}, dispatched{}, in_library{};
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f" + std::to_string(i) + ".json";
      std::string p = (base / "posix" / name).string();
      // Alternate which side goes first, so neither always follows the
      // other's journal commit.
      auto posix = [&] {
        auto a = Clock::now();
        PosixAtomicWrite(p, p + ".tmp", content);
        return Clock::now() - a;
      };
      // The command and library steps return success and leave their time in these two variables,
      // while posix returns its time directly and exits the process on failure.
      Clock::duration d_cmd{}, d_lib{};
      auto command = [&] {
        auto a = Clock::now();
        Reply r = runner.Call("fs_write_text_atomic",
                              {{"root", (base / "cmd").string()}, {"rel", name}, {"content", content}});
        d_cmd = Clock::now() - a;
        return !r.is_error();
      };
      // The same body on this thread, without the dispatcher: separates
      // the file work from the hop to the task pool.
      auto library = [&] {
        auto a = Clock::now();
        auto path = orva::files::ResolveUnderRoot((base / "lib").string(), name);
        bool good = path.ok() &&
                    orva::files::WriteFileAtomic(*path, orva::files::EncodeTextForPath(*path, content)).ok();
        d_lib = Clock::now() - a;
        return good;
      };
      Clock::duration d_posix{};
      bool ok = true;
      // The order rotates with i: posix, command, library; then command, library, posix; then
      // library, posix, command. Each side therefore goes first for about a third of the files.
      if (i % 3 == 0) {
        d_posix = posix();
        ok = command() && library();
      } else if (i % 3 == 1) {
        ok = command() && library();
        d_posix = posix();
      } else {
        ok = library();
        d_posix = posix();
        // The call stands left of && so that the command runs, and is timed, even when the library
        // step has failed.
        ok = command() && ok;
      }
      if (!ok) {
        std::fprintf(stderr, "fs_write_text_atomic failed\n");
        return 1;
      }
      direct += d_posix;
      dispatched += d_cmd;
      in_library += d_lib;
      lib_each.push_back(Ms(d_lib));
      direct_each.push_back(Ms(d_posix));
      cmd_each.push_back(Ms(d_cmd));
    }
    // Each minimum is kept on its own, so the totals printed side by side may come from different
    // rounds.
    best_direct = std::min(best_direct, Ms(direct));
    best_cmd = std::min(best_cmd, Ms(dispatched));
    best_lib = std::min(best_lib, Ms(in_library));
  }
  Print("atomic text writes, 1,000 files (total)", best_direct, best_cmd);
  Print("atomic text write, median per file", Median(direct_each), Median(cmd_each));
  std::printf("  same body without the dispatcher: total %.3f ms, median %.3f ms per file\n", best_lib,
              Median(lib_each));
  // Listing: 10,000 entries, answered and encoded as the bridge would.
  fs::path big = base / "big";
  fs::create_directories(big);
  for (int i = 0; i < kEntries; ++i) {
    int fd = ::open((big / ("entry-" + std::to_string(i) + ".png")).c_str(), O_WRONLY | O_CREAT, 0666);
    ::close(fd);
  }
  // The two minima are reused for the listing; without the reset a smaller total from the writes
  // could survive.
  best_direct = 1e18;
  best_cmd = 1e18;
  size_t encoded = 0;
  for (int round = 0; round < kRounds * 2; ++round) {
    auto t0 = Clock::now();
    size_t n = PosixList(big.string());
    auto t1 = Clock::now();
    Reply r = runner.Call("fs_list_dir", {{"root", base.string()}, {"rel", "big"}});
    // Encoding stays inside the timed span, because turning the answer into text is part of what
    // the dispatcher side is measured for.
    encoded = r.Encode().text.size();
    auto t2 = Clock::now();
    // The direct count is tested with < because it also holds "." and "..", while the command's
    // answer must have exactly 10,000 entries.
    if (n < kEntries || r.is_error() || r.value().size() != kEntries) {
      std::fprintf(stderr, "listing failed\n");
      return 1;
    }
    best_direct = std::min(best_direct, Ms(t1 - t0));
    best_cmd = std::min(best_cmd, Ms(t2 - t1));
  }
  Print("listing of 10,000 entries (+JSON text)", best_direct, best_cmd);
  std::printf("listing answer: %zu bytes of JSON\n", encoded);
  fs::remove_all(base);
  return 0;
}
