// The page's access table for framework plug-in commands: which command keys
// ("plugin:<plugin>|<command>") the page of window "main", served from the
// program's own origin, may call. Everything else is refused (deny by
// default). Fixed at build time; pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orva::capability {

inline constexpr const char kMainWindow[] = "main";

// A plug-in command key, "plugin:<plugin>|<command>", in its two parts.
struct PluginKey {
  std::string_view plugin;
  std::string_view command;
};

// The parts of `key`, or none when it is not a plug-in command key.
std::optional<PluginKey> ParsePluginKey(std::string_view key);

// "plugin:<plugin>|<command>".
std::string MakePluginKey(std::string_view plugin, std::string_view command);

// The keys the page may call, in table order.
const std::vector<std::string_view>& AllowedCommandKeys();

// True when `key` names a command of a plug-in this program knows, allowed
// or not.
bool IsKnownCommand(std::string_view key);

// Checks one call. `window` is the calling window's label and `local_origin`
// whether the caller is the program's own page. Fails with
// "Command <key> not found" for a key that names no command and
// "Command <key> not allowed by ACL" for one outside the table.
Status CheckAccess(std::string_view key, std::string_view window, bool local_origin);

// The error texts, exactly as the page sees them.
std::string NotAllowedText(std::string_view key);
std::string CommandNotFoundText(std::string_view key);

}  // namespace orva::capability
