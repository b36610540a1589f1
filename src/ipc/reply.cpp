/*
 * Picks an answer's text by its kind; only JSON values reach the writer, whose failure turns the
 * result into an error.
 */
#include "ipc/reply.h"

namespace orva::ipc {

Reply::Encoded Reply::Encode() const {
  switch (kind_) {
    case Kind::kError:
      return {false, error_};
    case Kind::kRaw:
      return {true, {}};
    case Kind::kJson:
      break;
  }
  std::string error;
  std::string text = WriteJson(value_, &error);
  if (!error.empty()) return {false, error};
  return {true, std::move(text)};
}

}  // namespace orva::ipc
