// Typed reading of JSON: records, lists, enumerations and tagged unions, from text, from a
// Value or from Content, with the standard refusal texts.
//
// A decoder is written once against `Reader` and works on all three sources:
//
//   struct PairBody {
//     std::string code;
//     std::string name;                       // defaulted: keeps "" when absent
//     std::optional<std::string> public_key;  // optional: absent or null = none
//   };
//   Status read_json(Reader& r, PairBody& out) {  // in PairBody's namespace
//     return r.read_record("struct PairBody", {json::required("code", out.code),
//                                              json::defaulted("name", out.name),
//                                              json::optional("publicKey", out.public_key)});
//   }
//   Result<PairBody> body = json::decode_text<PairBody>(text);
//   Result<PairBody> same = json::decode_value<PairBody>(value);
//
// A union tagged by "type" reads the tag and keeps the other entries, then reads the variant:
//
//   static constexpr std::string_view kTags[] = {"ping", "stop"};
//   Status read_json(Reader& r, Message& m) {
//     json::Content rest;
//     ORVANE_TRY(r.read_tagged("internally tagged enum Message", "type", kTags, m.tag, rest));
//     return json::decode_content(rest, [&](Reader& v) -> Status {
//       if (m.tag == 0) return v.read_record("struct variant Message::Ping", {...});
//       return v.read_record("unit variant Message::Stop", {});  // ignores any entries
//     });
//   }
//
// A refusal ends the read: pass it on and read no further from that Reader. To read a part
// leniently, take it with read_content and decode that Content on its own.
//
// Fields of type Value (std::optional<Value>, std::vector<Value>) need <nlohmann/json.hpp>
// where the record is read.
//
// Where the read stands matters for the texts, exactly as follows.
// - From text: refusals end with " at line L column C" where reading stood (a missing field
//   after the record's closing brace, a wrong value after that value, a repeated key after
//   the key); a record or fixed array given too many elements is "trailing characters"; values
//   of unknown keys are skipped for their syntax only.
// - From a Value: no position; too many elements give "invalid length N, expected fewer
//   elements in array".
// - From Content (what a tagged union keeps while it looks for its tag): no position; too
//   many elements give "invalid length N, expected M elements in sequence".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/content.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {

// A non-owning reference to a callable, for callbacks that do not outlive the call.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef> &&
                                          std::is_invocable_r_v<R, F&, A...>,
                                      int> = 0>
  FnRef(F&& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

class Reader;

// How a record field may be given.
enum class Presence : std::uint8_t {
  Required,   // must be present; null is a value of the wrong type
  Optional,   // absent or null = none (the target is a std::optional)
  Defaulted,  // absent = the target's prior value; null is refused
};

// One field of a record: its key, presence, and where its value goes.
struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
  // Array form: the element may be left off the end of the array (defaulted fields always may;
  // an optional one then reads none).
  bool omittable = false;
  Status (*read)(Reader&, void*) = nullptr;
  void* target = nullptr;

  Field omittable_at_end() const {
    Field f = *this;
    f.omittable = true;
    return f;
  }
};

enum class Source : std::uint8_t { Text, Content, Value };

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Source source() const = 0;

  // Scalars. Integers must be written without fraction or exponent (else invalid type) and lie
  // within [min, max] (else invalid value); floats take any number.
  virtual Status read_bool(bool& out) = 0;           // "a boolean"
  virtual Status read_string(std::string& out) = 0;  // "a string"
  virtual Status read_unsigned(std::uint64_t& out, std::uint64_t max,
                               std::string_view expected) = 0;
  virtual Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                             std::string_view expected) = 0;
  virtual Status read_float(double& out, std::string_view expected) = 0;
  // null ("unit").
  virtual Status read_unit() = 0;
  // Consumes a null and gives false; otherwise gives true and leaves the value to be read.
  virtual Status read_option(bool& present) = 0;
  // Any value, kept as is.
  virtual Status read_value(Value& out) = 0;
  virtual Status read_content(Content& out) = 0;
  // Passes over one value.
  virtual Status skip() = 0;

  // A list: calls `element` once per element, which must read exactly one value.
  virtual Status read_seq(std::string_view expected, FnRef<Status(Reader&)> element) = 0;
  // An array of exactly `count` elements ("an array of length 4"): fewer is an invalid length.
  virtual Status read_tuple(std::string_view expected, std::size_t count,
                            FnRef<Status(Reader&, std::size_t)> element) = 0;
  // An object: calls `entry` once per entry in written order (repeated keys included).
  virtual Status read_map(std::string_view expected,
                          FnRef<Status(std::string_view key, Reader&)> entry) = 0;

  // A record ("struct X", "struct variant X::Y") given as an object or as an array of its
  // field values in field order. Unknown keys are ignored, a known key twice is refused, the
  // first missing required field in field order is named.
  Status read_record(std::string_view expected, std::span<const Field> fields) {
    return do_read_record(expected, fields);
  }
  Status read_record(std::string_view expected, std::initializer_list<Field> fields) {
    return do_read_record(expected, std::span<const Field>(fields.begin(), fields.size()));
  }

  // An enumeration of tags: a string naming one, or an object with that one key and a null
  // value. Gives the tag's index.
  virtual Status read_enum(std::span<const std::string_view> tags, std::size_t& index) = 0;

  // A union tagged by the key `tag_key` (in any position of an object, or the first element
  // of an array). Gives the tag's index and, in `rest`, the object's other entries (an
  // object) or the array's other elements (an array), to be read with `decode_content`.
  virtual Status read_tagged(std::string_view expected, std::string_view tag_key,
                             std::span<const std::string_view> tags, std::size_t& index,
                             Content& rest) = 0;

 protected:
  virtual Status do_read_record(std::string_view expected, std::span<const Field> fields) = 0;
};

// Entry points. `read` reads the one value; from text only whitespace may follow it.
Status decode_text(std::string_view text, FnRef<Status(Reader&)> read,
                   const ParseOptions& options = {}, Fault* fault = nullptr);
Status decode_value(const Value& value, FnRef<Status(Reader&)> read);
Status decode_content(const Content& content, FnRef<Status(Reader&)> read);

// Readers of the standard types.
Status read_json(Reader& r, bool& out);
Status read_json(Reader& r, std::string& out);
Status read_json(Reader& r, double& out);  // "f64"
Status read_json(Reader& r, float& out);   // "f32"
Status read_json(Reader& r, Value& out);
Status read_json(Reader& r, Content& out);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Status
    read_json(Reader& r, T& out);  // "u8" .. "u64", "i8" .. "i64"
template <class T>
Status read_json(Reader& r, std::optional<T>& out);  // null = none
template <class T>
Status read_json(Reader& r, std::vector<T>& out);  // "a sequence"
template <class T, std::size_t N>
Status read_json(Reader& r, std::array<T, N>& out);  // "an array of length N"

// An enumeration read into an enum class whose values are the tags' indexes.
template <class E>
Status read_enum(Reader& r, E& out, std::span<const std::string_view> tags) {
  std::size_t index = 0;
  ORVANE_TRY(r.read_enum(tags, index));
  out = static_cast<E>(index);
  return {};
}

namespace detail {
template <class T>
Status read_into(Reader& r, void* target) {
  return read_json(r, *static_cast<T*>(target));
}
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool u = std::is_unsigned_v<T>;
  switch (sizeof(T)) {
    case 1:
      return u ? "u8" : "i8";
    case 2:
      return u ? "u16" : "i16";
    case 4:
      return u ? "u32" : "i32";
    default:
      return u ? "u64" : "i64";
  }
}
}  // namespace detail

// Field builders.
template <class T>
Field required(std::string_view name, T& target) {
  return Field{name, Presence::Required, false, &detail::read_into<T>, &target};
}
template <class T>
Field optional(std::string_view name, std::optional<T>& target) {
  return Field{name, Presence::Optional, false, &detail::read_into<std::optional<T>>, &target};
}
template <class T>
Field defaulted(std::string_view name, T& target) {
  return Field{name, Presence::Defaulted, true, &detail::read_into<T>, &target};
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Status read_json(Reader& r, T& out) {
  if constexpr (std::is_unsigned_v<T>) {
    std::uint64_t v = 0;
    ORVANE_TRY(r.read_unsigned(v, std::numeric_limits<T>::max(), detail::integer_name<T>()));
    out = static_cast<T>(v);
  } else {
    std::int64_t v = 0;
    ORVANE_TRY(r.read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             detail::integer_name<T>()));
    out = static_cast<T>(v);
  }
  return {};
}

template <class T>
Status read_json(Reader& r, std::optional<T>& out) {
  bool present = false;
  ORVANE_TRY(r.read_option(present));
  if (!present) {
    out.reset();
    return {};
  }
  T v{};
  ORVANE_TRY(read_json(r, v));
  out = std::move(v);
  return {};
}

template <class T>
Status read_json(Reader& r, std::vector<T>& out) {
  out.clear();
  return r.read_seq("a sequence", [&](Reader& e) -> Status {
    T v{};
    ORVANE_TRY(read_json(e, v));
    out.push_back(std::move(v));
    return {};
  });
}

template <class T, std::size_t N>
Status read_json(Reader& r, std::array<T, N>& out) {
  return r.read_tuple(array_of_length(N), N,
                      [&](Reader& e, std::size_t i) -> Status { return read_json(e, out[i]); });
}

// Typed entry points.
template <class T>
Result<T> decode_text(std::string_view text, const ParseOptions& options = {},
                      Fault* fault = nullptr) {
  T out{};
  Status s = decode_text(
      text, [&](Reader& r) { return read_json(r, out); }, options, fault);
  if (!s.ok()) return s.error();
  return out;
}
template <class T>
Result<T> decode_value(const Value& value) {
  T out{};
  Status s = decode_value(value, [&](Reader& r) { return read_json(r, out); });
  if (!s.ok()) return s.error();
  return out;
}
template <class T>
Result<T> decode_content(const Content& content) {
  T out{};
  Status s = decode_content(content, [&](Reader& r) { return read_json(r, out); });
  if (!s.ok()) return s.error();
  return out;
}

}  // namespace orvane::json
