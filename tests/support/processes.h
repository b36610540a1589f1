// Helpers for tests that start real child processes.
#pragma once

#include <sys/types.h>

namespace orva::testing {

// True once process `pid` is gone (or a zombie), waiting up to two seconds.
bool ProcessGone(pid_t pid);

}  // namespace orva::testing
