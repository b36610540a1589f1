// The records the CLI commands write: terminal and client run results, and
// the payloads of the "cli-log" and "cli-done" events. Members in declared
// order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace orva::cli {

struct CliLogPayload {
  std::string id;
  std::string line;
};

struct CliDonePayload {
  std::string id;
  int32_t code = 0;
};

struct TerminalRunResult {
  int32_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

struct CliRunResult {
  int32_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
  std::string exe;
  std::vector<std::string> args;
};

Json ToJson(const CliLogPayload& r);
Json ToJson(const CliDonePayload& r);
Json ToJson(const TerminalRunResult& r);
Json ToJson(const CliRunResult& r);

}  // namespace orva::cli
