/*
 * Collects what a command sends to its channel and turns it into values the tests can compare.
 * SendChannel parses and stores each message with its arrival time under the mutex, then wakes
 * WaitMessages, while messages() hands out a copy taken under the same lock. DataChunks and
 * EventNames work on such a copy and need no lock.
 */
#include "net/host_harness.h"

#include <sodium.h>

namespace orva::testing {

void RecordingSink::SendChannel(uint64_t, const std::string& message) {
  std::lock_guard lock(mu_);
  messages_.push_back({Json::parse(message), std::chrono::steady_clock::now()});
  cv_.notify_all();
}

std::vector<ChannelMessage> RecordingSink::messages() {
  std::lock_guard lock(mu_);
  return messages_;
}

bool RecordingSink::WaitMessages(size_t n, int ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return messages_.size() >= n; });
}

HostHarness::HostHarness() : sink_(std::make_shared<RecordingSink>()), runner_(ipc::AppHandle{}, sink_) {}

std::vector<std::string> DataChunks(const std::vector<ChannelMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m.json.value("event", "") != "data") continue;
    std::string b64 = m.json["data"]["chunk"];
    // Base64 text is longer than the bytes it stands for, so its own length is room enough; the
    // resize trims the rest.
    std::string bin(b64.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(),
                      b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bin.resize(len);
    out.push_back(bin);
  }
  return out;
}

std::vector<std::string> EventNames(const std::vector<ChannelMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.json.value("event", ""));
  return out;
}

}  // namespace orva::testing
