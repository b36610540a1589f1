// Scripted answers for the file dialogs, a test seam: under automation only,
// ORVA_TEST_DIALOG_ANSWERS names a JSON file holding an array, and each open
// or save dialog takes the next entry instead of showing a window. An entry
// is a path, a list of paths, or null (cancelled). The file is read again at
// every dialog, so a test may extend it between dialogs. Thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace orva::capability {

class DialogAnswers {
 public:
  explicit DialogAnswers(std::string file) : file_(std::move(file)) {}

  // The next entry shaped for the dialog: `multiple` answers a list (a
  // single path becomes a one-element list), otherwise a path (the first of
  // a list); null stays null, and so does a list past its end. An unreadable
  // file or an entry of another kind is an error.
  Result<Json> Next(bool multiple);

 private:
  std::string file_;
  size_t next_ = 0;
  std::mutex mu_;
};

}  // namespace orva::capability
