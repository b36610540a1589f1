// Broadcast events and channel messages to the page, by script evaluation in
// the page on the main thread, in the order they were sent. The page's
// bindings install `window.__orvaEvent(name, payload)` and
// `window.__orvaChannel(id, message)`; messages sent before the page has
// them are dropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/host.h"

namespace orva::webview {

std::string EventScript(const std::string& event, const std::string& payload_json);
std::string ChannelScript(uint64_t channel_id, const std::string& message_json);

class PageEvents : public ipc::EventSink, public std::enable_shared_from_this<PageEvents> {
 public:
  // `evaluate` runs a script in the page; it is called on the main thread.
  void Attach(std::function<void(const std::string&)> evaluate);
  void Detach();

  void Emit(const std::string& event, const std::string& payload_json) override;
  void SendChannel(uint64_t channel_id, const std::string& message_json) override;

 private:
  void Post(std::string script);

  std::mutex mu_;
  std::function<void(const std::string&)> evaluate_;
};

}  // namespace orva::webview
