#include "webview/page_events.h"

#include <string_view>

#include "base/json.h"
#include "webview/main_thread.h"

namespace orva::webview {
namespace {

// Each call of a batch in its own try, so that a call that throws leaves the
// following ones to run.
constexpr std::string_view kTry = "try{";
constexpr std::string_view kCatch = "}catch(e){}\n";

}  // namespace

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

void PageEvents::Post(const std::string& script) {
  size_t size = kTry.size() + script.size() + kCatch.size();
  bool queue_flush = false;
  {
    std::lock_guard lock(mu_);
    if (batches_.empty() || (!batches_.back().empty() && batches_.back().size() + size > kBatchBytes)) {
      batches_.emplace_back();
    }
    std::string& batch = batches_.back();
    batch.append(kTry).append(script).append(kCatch);
    queue_flush = !flush_queued_;
    flush_queued_ = true;
  }
  // One flush per main-loop turn takes everything queued by then; scripts
  // posted while it runs wait for the next one, so the order holds.
  if (queue_flush) PostToMainThread([self = shared_from_this()] { self->Flush(); });
}

void PageEvents::Flush() {
  std::vector<std::string> batches;
  std::function<void(const std::string&)> evaluate;
  {
    std::lock_guard lock(mu_);
    batches.swap(batches_);
    flush_queued_ = false;
    evaluate = evaluate_;
  }
  if (!evaluate) return;
  for (const std::string& batch : batches) evaluate(batch);
}

}  // namespace orva::webview
