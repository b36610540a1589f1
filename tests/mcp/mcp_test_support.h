// Shared ground of the MCP tests: the real command table, the fixture
// server, and a look at which processes carry a test's marker.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/command_runner.h"

namespace orva::mcp::testing {

using ::orva::testing::Answer;

// Runs one command through the real dispatcher and waits for its answer.
Answer Call(const std::string& command, const Json& args);

// The `server` argument that starts the fixture server in `mode`, with
// extra environment entries.
Json FixtureServer(const std::string& mode, const Json& env = Json::object());

// A marker unique to this test run, for an environment variable that every
// process a server starts inherits.
std::string Marker();

// Live processes (zombies excluded) whose environment holds
// ORVA_MCP_TEST_MARK=`marker`.
std::vector<pid_t> ProcessesMarked(const std::string& marker);

// The marked processes still alive after giving killed ones up to five
// seconds to exit (a SIGKILLed process takes a moment on a loaded machine).
std::vector<pid_t> ProcessesMarkedAfterExit(const std::string& marker);

// True once `pid` is gone or a zombie, waiting up to two seconds.
bool ProcessGone(pid_t pid);

// The folder of the page's packages (web/), holding the pinned npm server.
std::filesystem::path WebDir();

}  // namespace orva::mcp::testing
