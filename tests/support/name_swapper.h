// A racing program in a test: it exchanges two names in a folder again and
// again (a folder and a link, a file and a link) until it goes out of scope,
// and then leaves each name where it started.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace orva::testing {

class NameSwapper {
 public:
  NameSwapper(const std::filesystem::path& dir, std::string a, std::string b) {
    thread_ = std::thread([this, dir, a = std::move(a), b = std::move(b)] {
      int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      bool swapped = false;
      while (!stop_.load()) {
        if (::syscall(SYS_renameat2, fd, a.c_str(), fd, b.c_str(), RENAME_EXCHANGE) == 0) swapped = !swapped;
      }
      if (swapped) ::syscall(SYS_renameat2, fd, a.c_str(), fd, b.c_str(), RENAME_EXCHANGE);
      ::close(fd);
    });
  }
  ~NameSwapper() {
    stop_.store(true);
    thread_.join();
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orva::testing
