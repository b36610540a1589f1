// The system's power requests: asking it not to sleep while work runs.
// An inhibitor is used from one thread at a time.
#pragma once

#include <memory>

namespace orva::platform {

// The power request: held while the caller needs the system awake.
class PowerInhibitor {
 public:
  virtual ~PowerInhibitor() = default;
  // Asks the system not to sleep when idle. Holding it twice is one request.
  virtual void Hold() = 0;
  // Withdraws the request, if any.
  virtual void Release() = 0;
};

// The system's inhibitor (on Linux systemd-logind's "sleep:idle" lock over
// the system bus, falling back to "sleep"); silently nothing when there is
// no bus.
std::unique_ptr<PowerInhibitor> MakeSystemInhibitor();

}  // namespace orva::platform
