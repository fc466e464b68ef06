// Content: a parsed JSON value that keeps what a Value loses. Every object entry stays, repeated
// keys included, in written order; unsigned integers, negative integers and floating-point
// numbers stay apart. Decoders keep an object's entries as Content while they look for a tag,
// and "any JSON value" fields may keep it as is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {

class Content {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  struct Entry;
  using Array = std::vector<Content>;
  using Object = std::vector<Entry>;

  // The factories are defined after Entry: building a value needs every alternative complete
  // (clang instantiates them where the body stands).
  Content() = default;  // null
  static Content null();
  static Content boolean(bool b);
  // Integers as the reader keeps them: unsigned when not negative, signed otherwise.
  static Content unsigned_integer(std::uint64_t u);
  static Content signed_integer(std::int64_t i);
  static Content floating(double f);
  static Content string(std::string s);
  static Content array(Array items);
  static Content array();
  static Content object(Object entries);
  static Content object();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const {
    return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
  }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors for the matching kind only.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  std::int64_t as_signed() const { return std::get<3>(v_); }
  double as_float() const { return std::get<4>(v_); }
  // Any number as a double.
  double to_double() const;
  const std::string& as_string() const { return std::get<5>(v_); }
  std::string& as_string() { return std::get<5>(v_); }
  const Array& items() const { return std::get<6>(v_); }
  Array& items() { return std::get<6>(v_); }
  const Object& entries() const { return std::get<7>(v_); }
  Object& entries() { return std::get<7>(v_); }

  // The value of the last entry named `key` (the one a Value keeps), or null when there is
  // none or this is no object.
  const Content* find(std::string_view key) const;

  bool operator==(const Content& other) const;

 private:
  using Store = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                             Array, Object>;
  explicit Content(Store v);
  Store v_;
};

struct Content::Entry {
  std::string key;
  Content value;
  bool operator==(const Entry& other) const = default;
};

inline Content::Content(Store v) : v_(std::move(v)) {}
inline Content Content::null() {
  return Content();
}
inline Content Content::boolean(bool b) {
  return Content(Store(std::in_place_index<1>, b));
}
inline Content Content::unsigned_integer(std::uint64_t u) {
  return Content(Store(std::in_place_index<2>, u));
}
inline Content Content::signed_integer(std::int64_t i) {
  return i >= 0 ? unsigned_integer(static_cast<std::uint64_t>(i))
                : Content(Store(std::in_place_index<3>, i));
}
inline Content Content::floating(double f) {
  return Content(Store(std::in_place_index<4>, f));
}
inline Content Content::string(std::string s) {
  return Content(Store(std::in_place_index<5>, std::move(s)));
}
inline Content Content::array(Array items) {
  return Content(Store(std::in_place_index<6>, std::move(items)));
}
inline Content Content::array() {
  return array(Array());
}
inline Content Content::object(Object entries) {
  return Content(Store(std::in_place_index<7>, std::move(entries)));
}
inline Content Content::object() {
  return object(Object());
}

// Reads one JSON text into Content (same rules and error texts as `parse`).
Result<Content> parse_content(std::string_view text, const ParseOptions& options,
                              Fault* fault = nullptr);
Result<Content> parse_content(std::string_view text);

// A Value of the content: a repeated key keeps its first position and takes the last value.
Value to_value(const Content& content);
// The content of a Value: integers stay integers, floats stay floats.
Content to_content(const Value& value);

}  // namespace orvane::json
