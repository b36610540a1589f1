// The answer of a command whose behaviour has not been built yet.
#pragma once

#include <string>

#include "ipc/reply.h"

namespace orva::ipc {

inline Reply NotImplemented(const std::string& command) {
  return Reply::Error("命令尚未实现：" + command);
}

}  // namespace orva::ipc
