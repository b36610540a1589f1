// The text of an operating-system error as the page sees it:
// "<message> (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace orva::files {

std::string io_error_text(int errno_value);
std::string io_error_text(const std::error_code& ec);

}  // namespace orva::files
