// Errors as values: a Result holds either a value or the text of an error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ravlo {

// What kind of failure an Error is, for the callers that act on it; most
// errors are only reported and stay kOther.
enum class ErrorKind {
  kOther,
  kNoResponse,    // an HTTP exchange got no reply head (URL, connection, TLS, redirects)
  kReplyTimeout,  // the whole request body went out and no reply head came within the limit
  kReadBody,      // the reply's head arrived, reading its body failed
  kBodySource,    // the request body's source failed
  kAborted,       // the reply's head hook or body sink failed
  kExists,        // the file to be created is already there
  kUnavailable,   // a service this one stands on is unreachable, failing or too slow; try later
  kNotFound,      // what was asked for is not there
};

// For an HTTP exchange cut off by a passing fault of the network or the
// peer (refused, reset, timed out): whether the request was still on its way
// then, so the peer cannot have received all of it, or may have. Other
// failures (a bad URL, a certificate, a name that doesn't resolve) are not
// passing and stay kNone.
enum class Cut {
  kNone,
  kBeforeSent,  // before the whole request went out
  kAfterSent,   // once the whole request may have reached the peer
};

// A failure: its text, such as "打开文件失败: open x: No such file or
// directory", its kind and, for an exchange, where a passing fault cut it.
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::kOther;
  Cut cut = Cut::kNone;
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
  ErrorKind errorKind() const { return std::get<1>(v_).kind; }
  const Error& failure() const { return std::get<1>(v_); }
  Error takeError() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that yields nothing but may fail.
struct Ok {};
using Status = Result<Ok>;

}  // namespace ravlo
