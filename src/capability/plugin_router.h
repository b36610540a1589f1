// Routes the page's plug-in calls ("plugin:<plugin>|<command>") to the rows
// of the plug-ins that run them. A plug-in command is a row like a host
// command: its key, its argument declarations (read by the host's argument
// readers, with their texts) and what runs it. The access table is checked
// once before anything else; a call it refuses never reaches a row.
//
// Threading: Route runs where the bridge calls it (the UI thread); rows
// answer from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "ipc/args.h"
#include "ipc/reply.h"

namespace orva::capability {

using Respond = std::function<void(ipc::Reply)>;

// One call of a plug-in command, its declared arguments already read.
struct PluginCall {
  const ipc::Args& args;
  // The whole argument object, for members a command reads leniently.
  const Json& raw;
  // The calling page's sink, for channels.
  std::shared_ptr<ipc::EventSink> sink;
  // Takes exactly one answer; may be called from any thread.
  Respond respond;
};

using PluginRun = std::function<void(PluginCall call)>;

// One plug-in command: `command` is the part after "|" of its key.
struct PluginRow {
  std::string command;
  std::vector<ipc::ArgDecl> args;
  PluginRun run;
};

// "Command <key> is not available on this system": an allowed command that
// this host does not run (tray, menu, image).
std::string NotAvailableText(std::string_view key);

class PluginRouter {
 public:
  // Adds the rows of one plug-in. False when a key already has a row.
  bool AddPlugin(std::string_view plugin, std::vector<PluginRow> rows);

  // The plug-in names that have rows.
  std::vector<std::string> plugins() const;

  // Checks and runs one call; always answers exactly once.
  void Route(std::string_view key, const Json& args, std::string_view window, bool local_origin,
             Respond respond, std::shared_ptr<ipc::EventSink> sink = nullptr) const;

 private:
  struct Entry {
    std::string plugin;
    PluginRow row;
  };
  std::map<std::string, Entry, std::less<>> rows_;  // by key
};

}  // namespace orva::capability
