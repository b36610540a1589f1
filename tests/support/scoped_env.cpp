/*
 * Saves a variable's old value before each change and puts it back on destruction.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

namespace orva::testing {

ScopedEnv& ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = ::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  return *this;
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so the oldest saved value wins: unset, then "1", then "2" ends unset again.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

}  // namespace orva::testing
