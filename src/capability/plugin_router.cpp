#include "capability/plugin_router.h"

#include "capability/access_table.h"

namespace orva::capability {

std::string NotAvailableText(std::string_view key) {
  return "Command " + std::string(key) + " is not available on this system";
}

bool PluginRouter::AddPart(std::string part, PartHandler handler) {
  return parts_.emplace(std::move(part), std::move(handler)).second;
}

std::vector<std::string> PluginRouter::parts() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : parts_) out.push_back(name);
  return out;
}

void PluginRouter::Route(std::string_view key, const Json& args, std::string_view window, bool local_origin,
                         Respond respond) const {
  if (Status s = CheckAccess(key, window, local_origin); !s.ok()) {
    respond(ipc::Reply::Error(s.error()));
    return;
  }
  // CheckAccess admits only well-formed "plugin:<part>|<command>" keys.
  size_t bar = key.find('|');
  std::string_view part = key.substr(7, bar - 7);
  std::string_view command = key.substr(bar + 1);
  auto it = parts_.find(part);
  static const Json kNoArgs = Json::object();
  if (it == parts_.end() || !it->second(command, args.is_object() ? args : kNoArgs, respond)) {
    respond(ipc::Reply::Error(NotAvailableText(key)));
  }
}

}  // namespace orva::capability
