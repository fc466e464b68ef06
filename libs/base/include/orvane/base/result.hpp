// Errors as values: a Result<T> holds either a T or an Error with its display text.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane::base {

// What kind of failure an error is, for callers that act on it: they branch on the kind,
// never on the text, which is for display only.
enum class ErrorKind : std::uint8_t {
  failed,         // the work was tried and did not succeed (the default)
  not_found,      // what was named does not exist
  invalid_input,  // what the caller gave cannot be used
  unavailable,    // the service or resource is not there on this system or right now
  denied,         // the caller may not do this
};

// An error carries the text shown to whoever asked (a page, a client, a log line) and its
// kind.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(ErrorKind kind, std::string text) : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }
  // "<context>: <text>", the way a caller names what it was doing; the kind stays.
  Error context(std::string_view what) const {
    std::string t(what);
    t += ": ";
    t += text_;
    return Error(kind_, std::move(t));
  }
  bool operator==(const Error& other) const = default;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::failed;
};

inline Error fail(std::string text) {
  return Error(std::move(text));
}
inline Error fail(ErrorKind kind, std::string text) {
  return Error(kind, std::move(text));
}

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  // The error's text, or the empty text on success.
  const std::string& error_text() const {
    static const std::string empty;
    return ok() ? empty : error().text();
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return ok() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
  }

  Result context(std::string_view what) && {
    if (ok()) return std::move(*this);
    return error().context(what);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }
  const std::string& error_text() const { return error_.text(); }
  Result context(std::string_view what) && {
    if (ok()) return *this;
    return error_.context(what);
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace orvane::base

namespace orvane {
using base::Error;
using base::ErrorKind;
using base::fail;
using base::Result;
using base::Status;
}  // namespace orvane

// Returns the error of a failed Result from the enclosing function.
#define ORVANE_TRY(expr)                                   \
  do {                                                     \
    auto&& orvane_try_r_ = (expr);                         \
    if (!orvane_try_r_.ok()) return orvane_try_r_.error(); \
  } while (0)

#define ORVANE_CAT_(a, b) a##b
#define ORVANE_CAT(a, b) ORVANE_CAT_(a, b)
// Declares `lhs` from a successful Result, or returns its error.
#define ORVANE_ASSIGN(lhs, expr) ORVANE_ASSIGN_(ORVANE_CAT(orvane_res_, __LINE__), lhs, expr)
#define ORVANE_ASSIGN_(tmp, lhs, expr)          \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
