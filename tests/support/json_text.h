// The compact text of a JSON value as the host writes it, failing the test
// when the writer refuses it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace orva::testing {

inline std::string JsonText(const Json& j) {
  std::string error;
  std::string s = WriteJson(j, &error);
  EXPECT_EQ(error, "");
  return s;
}

}  // namespace orva::testing
