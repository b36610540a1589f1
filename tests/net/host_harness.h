// Runs gateway commands through the real dispatcher and command table, and
// records the channel messages they send, with their arrival times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "support/command_runner.h"

namespace orva::testing {

struct ChannelMessage {
  Json json;
  std::chrono::steady_clock::time_point at;
};

class RecordingSink : public ipc::EventSink {
 public:
  void Emit(const std::string&, const std::string&) override {}
  void SendChannel(uint64_t, const std::string& message) override;
  std::vector<ChannelMessage> messages();
  // Waits until `n` messages have arrived.
  bool WaitMessages(size_t n, int ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ChannelMessage> messages_;
};

class HostHarness {
 public:
  HostHarness();
  // Starts a command; `args` may hold "__CHANNEL__:1" for the channel.
  std::future<ipc::Reply> Start(const std::string& command, Json args) {
    return runner_.Start(command, std::move(args));
  }
  ipc::Reply Call(const std::string& command, Json args) { return Start(command, args).get(); }
  RecordingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<RecordingSink> sink_;
  CommandRunner runner_;
};

// The bytes of all data messages, decoded, one string per message.
std::vector<std::string> DataChunks(const std::vector<ChannelMessage>& messages);
// The "event" names in order.
std::vector<std::string> EventNames(const std::vector<ChannelMessage>& messages);

}  // namespace orva::testing
