// Shell runs for the tests: a command's output, quoting, and the build's
// hostcall. Each call blocks until the command ends.
#pragma once

#include <string>
#include <vector>

namespace orva::testing {

// `text` in single quotes for /bin/sh.
std::string ShellQuote(const std::string& text);

// Runs `command` with /bin/sh and answers its standard output. `status`, when
// given, receives the exit status (-1 when it did not exit normally or could
// not start).
std::string RunShell(const std::string& command, int* status = nullptr);

// Runs the build's hostcall with `words` (each quoted), its error output
// dropped; `env_prefix` stands before it on the line (for example
// "env HOME='/x'"). Answers the output without its final newline.
std::string RunHostcall(const std::string& env_prefix, const std::vector<std::string>& words);

}  // namespace orva::testing
