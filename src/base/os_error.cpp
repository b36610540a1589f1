/*
 * Formats error numbers as text; the error_code overload hands generic and system codes to the
 * integer one and leaves other categories alone.
 */
#include "base/os_error.h"

#include <cstring>

namespace orva::base {

std::string OsErrorText(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string OsErrorText(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return OsErrorText(ec.value());
  }
  return ec.message();
}

}  // namespace orva::base
