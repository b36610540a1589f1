/*
 * Polls /proc every 10 ms, up to 200 times, until a process has ended.
 */
#include "support/processes.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace orva::testing {

bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself contain ')', so the state letter is found from the last
    // one.
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace orva::testing
