// Errors as values: a Result holds either a value or the text of an error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ravlo {

// The text of a failure, such as "打开文件失败: open x: No such file or directory".
struct Error {
  std::string text;
};

// Makes an error of a fixed prefix, ": " and the cause's text.
inline Error fail(std::string_view prefix, std::string_view cause) {
  std::string text(prefix);
  text += ": ";
  text += cause;
  return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Error takeError() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that yields nothing but may fail.
struct Ok {};
using Status = Result<Ok>;

}  // namespace ravlo
