/*
 * Answers a dialog by reading the whole file, taking the entry at a running position and shaping
 * it to what the dialog expects, all under one lock.
 */
#include "capability/dialog_answers.h"

#include <fstream>
#include <iterator>

namespace orva::capability {

Result<Json> DialogAnswers::Next(bool multiple) {
  std::lock_guard<std::mutex> lock(mu_);
  std::ifstream in(file_, std::ios::binary);
  if (!in) return Err("dialog answers cannot be read: " + file_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json all = Json::parse(text, nullptr, false);
  if (!all.is_array()) return Err("dialog answers are not a JSON array: " + file_);
  // The position moves before the entry is checked, so a malformed entry is used up. An unreadable
  // or non-array file returns earlier and uses up nothing.
  size_t index = next_++;
  // Past the end every dialog is cancelled: a test never waits on a window.
  if (index >= all.size() || all[index].is_null()) return Json();
  Json entry = all[index];
  if (entry.is_string()) {
    return multiple ? Json::array({entry}) : entry;
  }
  if (entry.is_array()) {
    for (const Json& p : entry) {
      if (!p.is_string()) return Err("dialog answer " + std::to_string(index) + " holds a value that is not a path");
    }
    if (multiple) return entry;
    // For ["a", "b"] this gives "a"; an empty list counts as cancelled.
    return entry.empty() ? Json() : entry[0];
  }
  return Err("dialog answer " + std::to_string(index) + " is neither a path, a list of paths nor null");
}

}  // namespace orva::capability
