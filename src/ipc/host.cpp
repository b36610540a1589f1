/*
 * Writes event and channel payloads as JSON text and passes it to the sink, dropping them silently
 * when writing fails or no sink is set.
 */
#include "ipc/host.h"

namespace orva::ipc {

void AppHandle::Emit(const std::string& event, const Json& payload) const {
  std::string error;
  std::string text = WriteJson(payload, &error);
  if (!error.empty() || !events) return;
  events->Emit(event, text);
}

void Channel::Send(const Json& message) const {
  std::string error;
  std::string text = WriteJson(message, &error);
  if (!error.empty() || !sink_) return;
  sink_->SendChannel(id_, text);
}

}  // namespace orva::ipc
