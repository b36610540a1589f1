// Routes the page's plug-in calls ("plugin:<plugin>|<command>") to the
// plug-ins that run them, after the access table has allowed the call. A
// call the table refuses never reaches a plug-in.
//
// Threading: Route runs where the bridge calls it (the UI thread); plug-ins
// answer from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "ipc/reply.h"

namespace orva::capability {

using Respond = std::function<void(ipc::Reply)>;
// Runs one command of a plug-in; false (without answering) for a command
// the plug-in does not run on this system.
using PluginHandler = std::function<bool(std::string_view command, const Json& args, Respond respond)>;

// "Command <key> is not available on this system": an allowed command that
// this host does not run (tray, menu, image).
std::string NotAvailableText(std::string_view key);

class PluginRouter {
 public:
  // False when the plug-in already has a handler.
  bool AddPlugin(std::string plugin, PluginHandler handler);

  // The plug-in names that have handlers.
  std::vector<std::string> plugins() const;

  // Checks and runs one call; always answers exactly once.
  void Route(std::string_view key, const Json& args, std::string_view window, bool local_origin,
             Respond respond) const;

 private:
  std::map<std::string, PluginHandler, std::less<>> plugins_;
};

}  // namespace orva::capability
