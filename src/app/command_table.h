// The program's command table: every subsystem's rows, assembled at start.
#pragma once

#include <vector>

#include "ipc/dispatcher.h"

namespace orva::app {

// The rows of all native commands the page can call (built once; read-only).
const std::vector<ipc::CommandRow>& CommandTable();

}  // namespace orva::app
