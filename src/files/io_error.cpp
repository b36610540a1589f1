#include "files/io_error.h"

#include <cstring>

namespace orva::files {

std::string io_error_text(int errno_value) {
  // Capitalised like the system's own messages ("No such file or directory").
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return io_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace orva::files
