// The JSON record helpers that every subsystem's records use: text maps in
// key order, and the required/optional member readers whose texts are the
// JSON reader's. The records themselves live beside the commands that write
// them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace orva {

// A text map as a JSON object in ascending key order.
Json ToJson(const std::map<std::string, std::string>& map);

namespace ipc {

// Reads a required string member; false with `*error` naming the field
// ("missing field `key`") or describing the wrong type.
bool RequiredString(const Json& v, const char* key, std::string* out, std::string* error);

// Reads a string member that may be absent or null (then `*out` is left
// alone); false with `*error` for any other type.
bool OptionalString(const Json& v, const char* key, std::optional<std::string>* out, std::string* error);

// A typed record reader in the form the command table takes: the record
// back as JSON, normalised; the handler reads it again with the typed reader.
template <class T>
Result<Json> RecordAsJson(Result<T> r) {
  if (!r.ok()) return r.take_error();
  return ToJson(r.value());
}

}  // namespace ipc
}  // namespace orva
