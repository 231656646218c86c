// Result of an operation that can fail with an English sentence meant for the user.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qorm {

struct Error {
  std::string message;
};

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return expect_value(), std::get<0>(state_); }
  const T& value() const& { return expect_value(), std::get<0>(state_); }
  T&& value() && { return expect_value(), std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    if (ok()) std::abort();  // asking a success for its error is a programming error
    return std::get<1>(state_).message;
  }
  // The failure as a value, for passing it up unchanged.
  Error take_error() const { return Error{error()}; }

 private:
  void expect_value() const {
    if (!ok()) std::abort();  // reading the value of a failure is a programming error
  }
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    if (ok()) std::abort();
    return error_->message;
  }
  Error take_error() const { return Error{error()}; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace qorm
