// The page's app and path plug-ins: the program's identity and platform, and
// path helpers on the host's path rules. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "capability/plugin_router.h"

namespace orva::capability {

// The version of our web-view layer, answered by framework_version.
inline constexpr const char kFrameworkVersion[] = "1.0.0";

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// The app plug-in: name, version, identifier, framework_version, platform
// ("linux"), bundle_type (null: not a bundle), supports_multiple_windows
// (false), register_listener / remove_listener (accepted; this system sends
// no app-level events).
std::vector<PluginRow> AppPluginRows(const AppInfo& info);

// The path plug-in: basename, dirname, extname, is_absolute, join,
// normalize, resolve. resolve_directory has no row (the page asks the
// host's commands for its folders).
std::vector<PluginRow> PathPluginRows();

}  // namespace orva::capability
