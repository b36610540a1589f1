/*
 * Computes new values for the browser-switch and proxy-exclusion variables with two pure
 * functions, while ApplyEnvironmentFixups reads, converts and writes them one at a time. It stops
 * at the first failed write, leaving earlier writes in place.
 */
#include "app/env_fixups.h"
#include "base/text.h"
#include "base/utf8.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orva::app {
namespace {

std::optional<std::string> ReadVar(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // Copied at once, because a later setenv may invalidate the pointer getenv returned.
  return std::string(v);
}

std::string SetVar(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) == 0) return {};
  return std::string("failed to set environment variable ") + name + " to \"" + value +
         "\": " + std::strerror(errno);
}

}  // namespace

std::string FixBrowserArgs(const std::optional<std::string>& value) {
  if (!value || value->empty() || !base::IsValidUtf8(*value)) return kHevcSwitch;
  // A plain substring test, so a second run over its own result adds nothing.
  if (value->find(kHevcFeature) != std::string::npos) return *value;
  return *value + " " + kHevcSwitch;
}

std::string FixNoProxy(const std::optional<std::string>& value) {
  std::string_view text;
  if (value && base::IsValidUtf8(*value)) text = *value;
  // These views point into the caller's string, which outlives them here.
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  while (true) {
    size_t comma = text.find(',', pos);
    std::string_view piece =
        base::TrimWhiteSpace(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  std::string out;
  for (auto p : pieces) {
    if (!out.empty()) out += ',';
    out += p;
  }
  for (std::string_view entry : {"localhost", "127.0.0.1", "::1"}) {
    bool present = false;
    for (auto p : pieces) present = present || base::EqualsIgnoreAsciiCase(p, entry);
    if (present) continue;
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

std::string ApplyEnvironmentFixups() {
  if (auto err = SetVar(kBrowserArgsVar, FixBrowserArgs(ReadVar(kBrowserArgsVar))); !err.empty()) {
    return err;
  }
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (auto err = SetVar(name, FixNoProxy(ReadVar(name))); !err.empty()) return err;
  }
  return {};
}

}  // namespace orva::app
