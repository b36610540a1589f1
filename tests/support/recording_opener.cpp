/*
 * Keeps each target and file under a mutex, and hands out copies of the lists.
 */
#include "support/recording_opener.h"

namespace orva::testing {

Status RecordingOpener::Open(const std::string& target) {
  std::lock_guard lock(mu_);
  opened_.push_back(target);
  // Checked after recording, so a call that is made to fail is listed too.
  if (fail_text) return Err(*fail_text);
  return Ok();
}

Status RecordingOpener::Reveal(const fs::path& file) {
  std::lock_guard lock(mu_);
  revealed_.push_back(file);
  if (fail_text) return Err(*fail_text);
  return Ok();
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<fs::path> RecordingOpener::revealed() const {
  std::lock_guard lock(mu_);
  return revealed_;
}

}  // namespace orva::testing
