/*
 * Keeps one map from full command key to row, filled by AddPlugin and read by Route. A call passes
 * the access check, the row lookup and the argument reading in that order, and the first to fail
 * answers with its error and ends the call.
 */
#include "capability/plugin_router.h"

#include <set>

#include "capability/access_table.h"

namespace orva::capability {

std::string NotAvailableText(std::string_view key) {
  return "Command " + std::string(key) + " is not available on this system";
}

bool PluginRouter::AddPlugin(std::string_view plugin, std::vector<PluginRow> rows) {
  bool added = true;
  for (PluginRow& row : rows) {
    std::string key = MakePluginKey(plugin, row.command);
    // A duplicate key keeps its first row. `added` is tested last so that an earlier duplicate
    // does not stop later rows from being added.
    added = rows_.emplace(std::move(key), Entry{std::string(plugin), std::move(row)}).second && added;
  }
  return added;
}

std::vector<std::string> PluginRouter::plugins() const {
  std::set<std::string> names;
  for (const auto& [key, entry] : rows_) names.insert(entry.plugin);
  return {names.begin(), names.end()};
}

void PluginRouter::Route(std::string_view key, const Json& args, std::string_view window, bool local_origin,
                         Respond respond, std::shared_ptr<ipc::EventSink> sink) const {
  if (Status s = CheckAccess(key, window, local_origin); !s.ok()) {
    respond(ipc::Reply::Error(s.error()));
    return;
  }
  auto it = rows_.find(key);
  if (it == rows_.end()) {
    respond(ipc::Reply::Error(NotAvailableText(key)));
    return;
  }
  const PluginRow& row = it->second.row;
  static const Json kNoArgs = Json::object();
  ipc::Payload payload;
  payload.object = args.is_object() ? args : kNoArgs;
  Result<ipc::Args> read = ipc::ReadArgs(row.command.c_str(), row.args, payload, sink);
  if (!read.ok()) {
    respond(ipc::Reply::Error(read.error()));
    return;
  }
  // The arguments and the raw object are locals passed by reference, so a row that answers after
  // Route returns must copy what it needs.
  row.run(PluginCall{*read, payload.object, std::move(sink), std::move(respond)});
}

}  // namespace orva::capability
