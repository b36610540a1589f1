// How this subsystem starts, finds and ends programs: the child environment,
// the shell that runs a command text, the whole-tree end of a run and the
// program lookup.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/process.h"

namespace orva::cli {

// Lays the child entries over `env`: PYTHONUTF8=1, PYTHONIOENCODING=utf-8 and
// NODE_DISABLE_COLORS=1 always; LANG and LC_ALL = C.UTF-8 only when `host`
// (the program's own environment) has no such variable at all.
void ApplyChildEnv(platform::Environment& env,
                     const platform::Environment& host = platform::Environment::Current());

// A child that runs `command` through the system shell, unchanged:
// /bin/sh -c <command>, with the child environment applied.
platform::LaunchOptions CmdCommand(const std::string& command);

// Ends the process group that `pid` leads (a child started by the process
// helper and everything it started). Never fails.
void KillProcessTree(pid_t pid);

// The first executable file named `name` on PATH, as text; none when there
// is none.
std::optional<std::string> WhereFirstLine(const std::string& name);

}  // namespace orva::cli
