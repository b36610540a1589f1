/*
 * Converts text maps to JSON objects and reads string members out of JSON values, reporting
 * failure through a false return and an error text.
 */
#include "ipc/records.h"

#include "ipc/args.h"

namespace orva {

Json ToJson(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

namespace ipc {

bool RequiredString(const Json& v, const char* key, std::string* out, std::string* error) {
  auto it = v.find(key);
  // A null member does not count as missing: it passes this test and then fails the string check
  // as a wrong type.
  if (it == v.end()) {
    *error = std::string("missing field `") + key + "`";
    return false;
  }
  if (!it->is_string()) {
    *error = InvalidType(*it, "a string");
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

bool OptionalString(const Json& v, const char* key, std::optional<std::string>* out, std::string* error) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return true;
  if (!it->is_string()) {
    *error = InvalidType(*it, "a string");
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

}  // namespace ipc
}  // namespace orva
