// Broadcast events and channel messages to the page, by script evaluation in
// the page on the main thread, in the order they were sent. The page's
// bindings install `window.__orvaEvent(name, payload)` and
// `window.__orvaChannel(id, message)`; messages sent before the page has
// them are dropped.
//
// Scripts queued between two turns of the main loop go to the page as one
// evaluation (several when they exceed kBatchBytes), each call guarded so
// that one that throws does not stop the calls after it: a streamed body
// costs one round trip to the web process per batch, not per message.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/host.h"

namespace orva::webview {

std::string EventScript(const std::string& event, const std::string& payload_json);
std::string ChannelScript(uint64_t channel_id, const std::string& message_json);

class PageEvents : public ipc::EventSink, public std::enable_shared_from_this<PageEvents> {
 public:
  // Most bytes of one evaluation; a single larger script goes alone.
  static constexpr size_t kBatchBytes = 4 * 1024 * 1024;

  // `evaluate` runs a script in the page; it is called on the main thread.
  void Attach(std::function<void(const std::string&)> evaluate);
  void Detach();

  void Emit(const std::string& event, const std::string& payload_json) override;
  void SendChannel(uint64_t channel_id, const std::string& message_json) override;

 private:
  void Post(const std::string& script);
  void Flush();

  std::mutex mu_;
  std::function<void(const std::string&)> evaluate_;
  // Scripts waiting for the main loop, already joined into evaluations.
  std::vector<std::string> batches_;
  bool flush_queued_ = false;
};

}  // namespace orva::webview
