/*
 * Strict UTF-8 handling makes dump throw; the catch turns that into an empty result.
 */
#include "base/json.h"

namespace orva {

std::string WriteJson(const Json& value, std::string* error) {
  try {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
    return {};
  }
}

}  // namespace orva
