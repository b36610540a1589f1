// A command body's outcome: a value or the user-facing error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orva {

// The error side of a Result: the exact text the page shows.
struct ErrorText {
  std::string text;
};

inline ErrorText Err(std::string text) { return ErrorText{std::move(text)}; }

// The value of a command that answers nothing (JSON null).
struct Unit {};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(ErrorText error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  ErrorText take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, ErrorText> v_;
};

using Status = Result<Unit>;

inline Status Ok() { return Unit{}; }

}  // namespace orva
