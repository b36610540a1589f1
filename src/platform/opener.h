// The system opener: hands a file, folder or URL to the desktop's default
// handler, or shows a file selected in its folder. Calls return once the
// request has been handed over; they never wait for the program it starts.
// Thread-safe; usable from the UI thread and from worker threads.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace orva::platform {

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens `target` (a URL, or a file or folder path) with its default
  // handler, passed as one argument and never through a shell. On failure
  // answers the opener's error text.
  virtual Status Open(const std::string& target) = 0;

  // Shows `file` selected in the file manager; where no file manager offers
  // that, opens the file's parent folder instead. On failure answers the
  // opener's error text.
  virtual Status Reveal(const std::filesystem::path& file) = 0;
};

// The opener commands use: the system's, unless a test replaced it.
Opener& SystemOpener();

// Replaces SystemOpener() for the lifetime of this object (tests only; not
// nested across threads).
class TEST_ScopedOpener {
 public:
  explicit TEST_ScopedOpener(Opener* fake);
  ~TEST_ScopedOpener();
  TEST_ScopedOpener(const TEST_ScopedOpener&) = delete;
  TEST_ScopedOpener& operator=(const TEST_ScopedOpener&) = delete;

 private:
  Opener* previous_;
};

}  // namespace orva::platform
