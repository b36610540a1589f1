/*
 * Prepares shell launches and their environment, and wraps the platform's group kill and PATH
 * lookup for this subsystem.
 */
#include "cli/child_support.h"

#include "files/path_guard.h"

namespace orva::cli {

void ApplyChildEnv(platform::Environment& env, const platform::Environment& host) {
  env.Set("PYTHONUTF8", "1");
  env.Set("PYTHONIOENCODING", "utf-8");
  env.Set("NODE_DISABLE_COLORS", "1");
  // A value the program has, even an empty one, is left to the child.
  if (!host.Get("LANG")) env.Set("LANG", "C.UTF-8");
  if (!host.Get("LC_ALL")) env.Set("LC_ALL", "C.UTF-8");
}

platform::LaunchOptions CmdCommand(const std::string& command) {
  platform::LaunchOptions launch;
  launch.program = "/bin/sh";
  // The text is one argument, so the shell itself parses its quotes and pipes.
  launch.args = {"-c", command};
  ApplyChildEnv(launch.env);
  return launch;
}

void KillProcessTree(pid_t pid) { platform::KillProcessGroup(pid); }

std::optional<std::string> WhereFirstLine(const std::string& name) {
  auto found = platform::FindOnPath(name);
  if (!found) return std::nullopt;
  return files::PathText(*found);
}

}  // namespace orva::cli
