// Environment changes undone when the object goes. Tests run one at a time,
// so the process environment is theirs; not for use across threads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orva::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets (or, with nullopt, unsets) one variable.
  ScopedEnv(const std::string& name, std::optional<std::string> value) { Set(name, std::move(value)); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets (or, with nullopt, unsets) `name`; restored, last change first,
  // when the object goes.
  ScopedEnv& Set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orva::testing
