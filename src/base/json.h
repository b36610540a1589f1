// JSON types shared by the command surface. Records are written with
// ordered_json so that their members keep their declared order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orva {

using Json = nlohmann::ordered_json;

// Compact JSON text of `value`. Texts that are not valid UTF-8 cannot be
// written; then `*error` receives the writer's error text and "" is returned.
std::string WriteJson(const Json& value, std::string* error);

}  // namespace orva
