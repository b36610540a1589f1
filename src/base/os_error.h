// The text of an operating-system error as the page sees it:
// "<message> (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace orva::base {

// The C library's message, capitalised as the system writes it, then the
// error number.
std::string OsErrorText(int errno_value);

// The same for an error code of the generic or system category; any other
// category answers its own message.
std::string OsErrorText(const std::error_code& ec);

}  // namespace orva::base
