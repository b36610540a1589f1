/*
 * Keeps a table from listener id to event name and passes the page's own events on to its sink.
 * The two halves are independent: Emit does not consult the table, which serves HasListener alone.
 * One mutex guards the table and the id counter.
 */
#include "capability/event_plugin.h"

#include "capability/access_table.h"

namespace orva::capability {

bool IsValidEventName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// A missing, non-string or malformed name all give nullopt, which the callers answer with the same
// kBadEvent text.
std::optional<std::string> EventArg(const Json& args) {
  if (!args.contains("event") || !args["event"].is_string()) return std::nullopt;
  std::string e = args["event"].get<std::string>();
  if (!IsValidEventName(e)) return std::nullopt;
  return e;
}

constexpr const char kBadEvent[] =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace

std::vector<PluginRow> EventPlugin::Rows() {
  return {
      {"listen", {}, [this](PluginCall call) { Listen(std::move(call)); }},
      {"unlisten", {}, [this](PluginCall call) { Unlisten(std::move(call)); }},
      {"emit", {}, [this](PluginCall call) { Emit(std::move(call), false); }},
      {"emit_to", {}, [this](PluginCall call) { Emit(std::move(call), true); }},
  };
}

void EventPlugin::Listen(PluginCall call) {
  auto event = EventArg(call.raw);
  if (!event) return call.respond(ipc::Reply::Error(kBadEvent));
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  listeners_[id] = *event;
  call.respond(ipc::Reply::Value(id));
}

void EventPlugin::Unlisten(PluginCall call) {
  const Json& args = call.raw;
  // The name is checked for form only; removal goes by id, and an id that is not in the table
  // still answers null.
  if (!EventArg(args)) return call.respond(ipc::Reply::Error(kBadEvent));
  if (!args.contains("eventId") || !args["eventId"].is_number_integer()) {
    return call.respond(ipc::Reply::Error("invalid args `eventId` for command `unlisten`"));
  }
  std::lock_guard lock(mu_);
  listeners_.erase(static_cast<uint64_t>(args["eventId"].get<int64_t>()));
  call.respond(ipc::Reply::Null());
}

void EventPlugin::Emit(PluginCall call, bool to_target) {
  const Json& args = call.raw;
  auto event = EventArg(args);
  if (!event) return call.respond(ipc::Reply::Error(kBadEvent));
  if (to_target) {
    const Json& target = args.contains("target") ? args["target"] : Json();
    // Both "main" and {"label": "main"} give the label main. A target of another shape, or none,
    // leaves the label empty.
    std::string label = target.is_string() ? target.get<std::string>()
                        : target.is_object() && target.contains("label") && target["label"].is_string()
                            ? target["label"].get<std::string>()
                            : std::string();
    // There is one window; an event for any other target reaches nobody.
    if (label != kMainWindow) return call.respond(ipc::Reply::Null());
  }
  Json payload = args.contains("payload") ? args["payload"] : Json();
  std::string error;
  // The payload becomes text before the sink is touched, so one that cannot be written is answered
  // with an error and nothing is emitted.
  std::string text = WriteJson(payload, &error);
  if (!error.empty()) return call.respond(ipc::Reply::Error(error));
  if (page_) page_->Emit(*event, text);
  call.respond(ipc::Reply::Null());
}

bool EventPlugin::HasListener(std::string_view event) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, name] : listeners_)
    if (name == event) return true;
  return false;
}

void EventPlugin::Reset() {
  std::lock_guard lock(mu_);
  // The id counter is kept, so an id handed out before the reset cannot remove a listener
  // registered after it.
  listeners_.clear();
}

}  // namespace orva::capability
