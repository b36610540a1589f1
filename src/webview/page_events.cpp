#include "webview/page_events.h"

#include "ipc/json.h"
#include "webview/main_thread.h"

namespace orva::webview {

std::string EventScript(const std::string& event, const std::string& payload_json) {
  return "window.__orvaEvent&&window.__orvaEvent(" + Json(event).dump() + "," + payload_json + ")";
}

std::string ChannelScript(uint64_t channel_id, const std::string& message_json) {
  return "window.__orvaChannel&&window.__orvaChannel(" + std::to_string(channel_id) + "," +
         message_json + ")";
}

void PageEvents::Attach(std::function<void(const std::string&)> evaluate) {
  std::lock_guard lock(mu_);
  evaluate_ = std::move(evaluate);
}

void PageEvents::Detach() {
  std::lock_guard lock(mu_);
  evaluate_ = nullptr;
}

void PageEvents::Emit(const std::string& event, const std::string& payload_json) {
  Post(EventScript(event, payload_json));
}

void PageEvents::SendChannel(uint64_t channel_id, const std::string& message_json) {
  Post(ChannelScript(channel_id, message_json));
}

void PageEvents::Post(std::string script) {
  // Every script goes through the main loop's queue, also from the main
  // thread, so that messages keep the order in which they were sent.
  PostToMainThread([self = shared_from_this(), script = std::move(script)] {
    std::function<void(const std::string&)> evaluate;
    {
      std::lock_guard lock(self->mu_);
      evaluate = self->evaluate_;
    }
    if (evaluate) evaluate(script);
  });
}

}  // namespace orva::webview
