// The page's app and path parts: the program's identity and platform, and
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

// name, version, identifier, framework_version, platform ("linux"),
// bundle_type (null: not a bundle), supports_multiple_windows (false),
// register_listener / remove_listener (accepted; this system sends no
// app-level events).
bool HandleAppCommand(const AppInfo& info, std::string_view command, const Json& args, const Respond& respond);

// basename, dirname, extname, is_absolute, join, normalize, resolve.
// resolve_directory is not run (the page asks the host's commands for its
// folders).
bool HandlePathCommand(std::string_view command, const Json& args, const Respond& respond);

}  // namespace orva::capability
