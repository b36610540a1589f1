/*
 * Runs command lines through popen and collects their standard output; RunHostcall builds a quoted
 * line and hands it to RunShell.
 */
#include "support/shell.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace orva::testing {

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes, escapes and reopens them: it's
  // becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string RunShell(const std::string& command, int* status) {
  std::string out;
  if (status) *status = -1;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // pclose waits for the command, so its status is known only here.
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string RunHostcall(const std::string& env_prefix, const std::vector<std::string>& words) {
  std::string line = env_prefix;
  if (!line.empty()) line += " ";
  line += std::string(ORVA_BUILD_DIR) + "/hostcall";
  for (const auto& w : words) line += " " + ShellQuote(w);
  std::string out = RunShell(line + " 2>/dev/null");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace orva::testing
