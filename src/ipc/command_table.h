// The table of all native commands the page can call.
#pragma once

#include <vector>

#include "ipc/dispatcher.h"

namespace orva::ipc {

const std::vector<CommandRow>& CommandTable();

}  // namespace orva::ipc
