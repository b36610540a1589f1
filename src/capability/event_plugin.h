// The page's event plug-in: listeners that the page registers by event name,
// and events the page emits to itself (delivered through the page's event
// sink like the host's own broadcasts). The host asks HasListener before it
// holds back something for the page, such as a window close.
//
//   listen {event, handler}      -> listener id
//   unlisten {event, eventId}    -> null
//   emit {event, payload?}       -> null
//   emit_to {target, event, payload?} -> null (target "main" only)
//
// Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "capability/plugin_router.h"
#include "ipc/host.h"

namespace orva::capability {

// Event names: letters, digits, "-", "/", ":" and "_".
bool IsValidEventName(std::string_view name);

class EventPlugin {
 public:
  explicit EventPlugin(std::shared_ptr<ipc::EventSink> page) : page_(std::move(page)) {}

  // The plug-in's rows; they refer to this object, which outlives them.
  std::vector<PluginRow> Rows();

  bool HasListener(std::string_view event) const;
  // Forgets every listener (the page was loaded again).
  void Reset();

 private:
  void Listen(PluginCall call);
  void Unlisten(PluginCall call);
  void Emit(PluginCall call, bool to_target);

  std::shared_ptr<ipc::EventSink> page_;
  mutable std::mutex mu_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::string> listeners_;  // id -> event
};

}  // namespace orva::capability
