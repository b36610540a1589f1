// Moving whole work folders: renaming a work and importing an orphan folder
// into the ".palvo" line. A move is one rename of the folder, retried while
// the folder is busy; nothing is copied. Runs on worker threads; no lock
// orders two moves, each unique-name search sees the folder as it is then.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "files/works_roots.h"
#include "base/result.h"

namespace orva::files {

// The operations a move uses, so that tests can make a rename fail and
// record the pauses instead of sleeping.
struct MoveOps {
  std::function<std::error_code(const fs::path& from, const fs::path& to)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The real rename and sleep, unless a test replaced them.
const MoveOps& SystemMoveOps();

// Replaces SystemMoveOps() while it lives (tests only).
class TEST_ScopedMoveOps {
 public:
  explicit TEST_ScopedMoveOps(MoveOps ops);
  ~TEST_ScopedMoveOps();
  TEST_ScopedMoveOps(const TEST_ScopedMoveOps&) = delete;
  TEST_ScopedMoveOps& operator=(const TEST_ScopedMoveOps&) = delete;

 private:
  const MoveOps* previous_;
  MoveOps ops_;
};

// `wanted`, else "wanted-2", "wanted-3", … : the first name under which
// nothing (not even a dangling link) exists in `folder`.
std::string UniqueTargetName(const fs::path& folder, const std::string& wanted);

// Up to five renames, pausing 150, 300, 450 and 600 ms after the first four
// failures. Answers the last error, or none on success.
std::error_code RetriedRename(const MoveOps& ops, const fs::path& from, const fs::path& to);

// Renames the work `old_name` to `new_name` inside the line folder of `line`
// (names made safe); answers the final folder name. The same name creates
// the folder when missing; a missing source creates an empty target.
Result<std::string> RenameWork(const RootContext& ctx, const MoveOps& ops, const std::string& old_name,
                                const std::string& new_name, const std::optional<std::string>& custom_root,
                                const std::optional<std::string>& line);

// Moves the orphan folder `dir_name` of the archive (the workspace root's
// parent) into "<workspace>/.palvo" under a unique name; answers that name.
Result<std::string> ImportOrphan(const RootContext& ctx, const MoveOps& ops, const std::string& dir_name,
                                  const std::optional<std::string>& custom_root);

}  // namespace orva::files
