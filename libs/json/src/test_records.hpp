// Small records, an enumeration and tagged unions that the tests read.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orvane/json/reader.hpp"

namespace orvane::json::testing {

struct PairBody {
  std::string code;
  std::string name;
  std::optional<std::string> public_key;
};
inline Status read_json(Reader& r, PairBody& o) {
  return r.read_record("struct PairBody", {required("code", o.code), defaulted("name", o.name),
                                           optional("publicKey", o.public_key).omittable_at_end()});
}

struct DismissBody {
  std::string code;
};
inline Status read_json(Reader& r, DismissBody& o) {
  return r.read_record("struct DismissBody", {required("code", o.code)});
}

struct Inner {
  std::uint32_t x = 0;
  std::vector<std::int64_t> y;
};
inline Status read_json(Reader& r, Inner& o) {
  return r.read_record("struct Inner", {required("x", o.x), defaulted("y", o.y)});
}

enum class Effect { Mosaic, Blur, Honeycomb };
inline constexpr std::string_view kEffects[] = {"mosaic", "blur", "honeycomb"};
inline Status read_json(Reader& r, Effect& e) {
  return read_enum(r, e, kEffects);
}

// Every kind of field: required, optional, defaulted, nested, list, enumeration, fixed array,
// any value; the last three may be left off the array form.
struct Rec {
  std::uint8_t a = 0;
  std::optional<double> b;
  bool c = false;
  std::optional<Inner> inner;
  std::vector<Inner> list;
  std::optional<Effect> e;
  std::optional<std::array<std::int32_t, 2>> arr;
  std::optional<Value> any;
};
inline Status read_json(Reader& r, Rec& o) {
  return r.read_record(
      "struct Rec",
      {required("a", o.a), optional("b", o.b), defaulted("c", o.c), optional("inner", o.inner),
       defaulted("list", o.list), optional("e", o.e).omittable_at_end(),
       optional("arr", o.arr).omittable_at_end(), optional("any", o.any).omittable_at_end()});
}

// A union tagged by "kind".
struct Shape {
  std::size_t tag = 0;
  std::uint8_t x = 0;
};
inline constexpr std::string_view kShapes[] = {"A", "B"};
inline Status read_json(Reader& r, Shape& s) {
  Content rest;
  ORVANE_TRY(r.read_tagged("internally tagged enum Shape", "kind", kShapes, s.tag, rest));
  return decode_content(rest, [&](Reader& v) -> Status {
    if (s.tag == 0) return v.read_record("struct variant Shape::A", {required("x", s.x)});
    return v.read_record("unit variant Shape::B", {});
  });
}

// A union tagged by "type": a record, a variant without fields, an empty record, a variant
// holding a record, and one with an enumeration and a nested union.
struct Msg {
  std::size_t tag = 0;
  std::uint32_t id = 0;
  std::string note;
  Inner inner;
  Effect effect = Effect::Mosaic;
  std::optional<std::array<std::int32_t, 2>> arr;
  std::optional<Shape> shape;
};
inline constexpr std::string_view kMsgTags[] = {"ping", "stop", "hello", "move", "fx"};
inline Status read_json(Reader& r, Msg& m) {
  Content rest;
  ORVANE_TRY(r.read_tagged("internally tagged enum Msg", "type", kMsgTags, m.tag, rest));
  return decode_content(rest, [&](Reader& v) -> Status {
    switch (m.tag) {
      case 0:
        return v.read_record("struct variant Msg::Ping",
                             {required("id", m.id), defaulted("note", m.note)});
      case 1:
        return v.read_record("unit variant Msg::Stop", {});
      case 2:
        return v.read_record("struct variant Msg::Hello", {});
      case 3:
        return read_json(v, m.inner);
      default:
        return v.read_record("struct variant Msg::Fx",
                             {required("e", m.effect), optional("arr", m.arr).omittable_at_end(),
                              optional("m", m.shape).omittable_at_end()});
    }
  });
}

}  // namespace orvane::json::testing
