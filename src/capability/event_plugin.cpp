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

std::optional<std::string> EventArg(const Json& args) {
  if (!args.contains("event") || !args["event"].is_string()) return std::nullopt;
  std::string e = args["event"].get<std::string>();
  if (!IsValidEventName(e)) return std::nullopt;
  return e;
}

constexpr const char kBadEvent[] =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace

bool EventPlugin::Handle(std::string_view command, const Json& args, const Respond& respond) {
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
  auto event = EventArg(args);
  if (!event) {
    respond(ipc::Reply::Error(kBadEvent));
    return true;
  }
  if (command == "listen") {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    listeners_[id] = *event;
    respond(ipc::Reply::Value(id));
    return true;
  }
  if (command == "unlisten") {
    if (!args.contains("eventId") || !args["eventId"].is_number_integer()) {
      respond(ipc::Reply::Error("invalid args `eventId` for command `unlisten`"));
      return true;
    }
    std::lock_guard lock(mu_);
    listeners_.erase(static_cast<uint64_t>(args["eventId"].get<int64_t>()));
    respond(ipc::Reply::Null());
    return true;
  }
  if (command == "emit_to") {
    const Json& target = args.contains("target") ? args["target"] : Json();
    std::string label = target.is_string() ? target.get<std::string>()
                        : target.is_object() && target.contains("label") && target["label"].is_string()
                            ? target["label"].get<std::string>()
                            : std::string();
    // There is one window; an event for any other target reaches nobody.
    if (label != kMainWindow) {
      respond(ipc::Reply::Null());
      return true;
    }
  }
  Json payload = args.contains("payload") ? args["payload"] : Json();
  std::string error;
  std::string text = WriteJson(payload, &error);
  if (!error.empty()) {
    respond(ipc::Reply::Error(error));
    return true;
  }
  if (page_) page_->Emit(*event, text);
  respond(ipc::Reply::Null());
  return true;
}

bool EventPlugin::HasListener(std::string_view event) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, name] : listeners_)
    if (name == event) return true;
  return false;
}

void EventPlugin::Reset() {
  std::lock_guard lock(mu_);
  listeners_.clear();
}

}  // namespace orva::capability
