// The one answer a command gives: JSON, raw bytes, or an error text.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace orva::ipc {

using Bytes = std::vector<uint8_t>;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

class Reply {
 public:
  enum class Kind { kJson, kRaw, kError };

  static Reply Value(Json value) { return Reply(Kind::kJson, std::move(value), {}, {}); }
  static Reply Null() { return Value(Json(nullptr)); }
  static Reply Raw(Bytes bytes) { return Reply(Kind::kRaw, {}, std::move(bytes), {}); }
  static Reply Error(std::string text) { return Reply(Kind::kError, {}, {}, std::move(text)); }

  // Turns a body's Result into the answer: Unit becomes null, other values
  // are converted to JSON (records through their ToJson overload, a list of
  // records as an array of them).
  template <class T>
  static Reply From(Result<T> result);

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::kError; }
  const Json& value() const { return value_; }
  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }
  const std::string& error() const { return error_; }

  // The answer's wire text: compact JSON for values, the error text for
  // errors (a value that cannot be written becomes the writer's error).
  // Raw answers have no text.
  struct Encoded {
    bool ok = true;
    std::string text;
  };
  Encoded Encode() const;

 private:
  Reply(Kind kind, Json value, Bytes bytes, std::string error)
      : kind_(kind), value_(std::move(value)), bytes_(std::move(bytes)), error_(std::move(error)) {}

  Kind kind_;
  Json value_;
  Bytes bytes_;
  std::string error_;
};

template <class T>
Reply Reply::From(Result<T> result) {
  if (!result.ok()) return Error(result.error());
  if constexpr (std::is_same_v<T, Unit>) {
    return Null();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return Value(Json(std::move(result.value())));
  } else if constexpr (std::is_constructible_v<Json, T>) {
    return Value(Json(std::move(result.value())));
  } else if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& record : result.value()) list.push_back(ToJson(record));
    return Value(std::move(list));
  } else {
    return Value(ToJson(result.value()));
  }
}

}  // namespace orva::ipc
