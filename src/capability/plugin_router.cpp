#include "capability/plugin_router.h"

#include "capability/access_table.h"

namespace orva::capability {

std::string NotAvailableText(std::string_view key) {
  return "Command " + std::string(key) + " is not available on this system";
}

bool PluginRouter::AddPlugin(std::string plugin, PluginHandler handler) {
  return plugins_.emplace(std::move(plugin), std::move(handler)).second;
}

std::vector<std::string> PluginRouter::plugins() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : plugins_) out.push_back(name);
  return out;
}

void PluginRouter::Route(std::string_view key, const Json& args, std::string_view window, bool local_origin,
                         Respond respond) const {
  if (Status s = CheckAccess(key, window, local_origin); !s.ok()) {
    respond(ipc::Reply::Error(s.error()));
    return;
  }
  // CheckAccess admits only well-formed "plugin:<plugin>|<command>" keys.
  PluginKey parsed = *ParsePluginKey(key);
  auto it = plugins_.find(parsed.plugin);
  static const Json kNoArgs = Json::object();
  if (it == plugins_.end() || !it->second(parsed.command, args.is_object() ? args : kNoArgs, respond)) {
    respond(ipc::Reply::Error(NotAvailableText(key)));
  }
}

}  // namespace orva::capability
