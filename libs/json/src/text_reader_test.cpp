#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "orvane/json/content.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "test_records.hpp"

namespace orvane::json {
namespace {

using testing::DismissBody;
using testing::Effect;
using testing::Msg;
using testing::PairBody;
using testing::Rec;

std::string deep(std::string_view open, std::string_view close, int n, std::string_view mid = "") {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += mid;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

template <class T>
std::string from_text(std::string_view text) {
  auto r = decode_text<T>(text);
  return r.ok() ? "OK" : r.error_text();
}

template <class T>
std::string from_value(std::string_view text) {
  auto v = parse(text);
  if (!v.ok()) return v.error_text();
  auto r = decode_value<T>(*v);
  return r.ok() ? "OK" : r.error_text();
}

std::string outcome(std::string_view how, std::string_view text) {
  if (how == "value") {
    auto v = parse(text);
    return v.ok() ? "OK" : v.error_text();
  }
  if (how == "pair") return from_text<PairBody>(text);
  if (how == "dismiss") return from_text<DismissBody>(text);
  if (how == "rec") return from_text<Rec>(text);
  if (how == "u32") return from_text<std::uint32_t>(text);
  if (how == "msg") return from_text<Msg>(text);
  if (how == "effect") return from_text<Effect>(text);
  if (how == "pair/value") return from_value<PairBody>(text);
  if (how == "rec/value") return from_value<Rec>(text);
  if (how == "msg/value") return from_value<Msg>(text);
  return "no such reader";
}

// Every refusal text of the reader, with the place it names. "value" reads any JSON value;
// the others read the test records from text, or from a Value first parsed from the text.
TEST(JsonErrors, TextsAndPositions) {
  struct Case {
    const char* how;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      // Syntax.
      {"value", "", "EOF while parsing a value at line 1 column 0"},
      {"value", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"value", "x", "expected value at line 1 column 1"},
      {"value", "/*c*/1", "expected value at line 1 column 1"},
      {"value", "{} x", "trailing characters at line 1 column 4"},
      {"value", "[1]\n\n  x", "trailing characters at line 3 column 3"},
      {"value", "[1,]", "trailing comma at line 1 column 4"},
      {"value", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"value", "\r\n{\n  \"a\": [1,\n  2,]\n}", "trailing comma at line 4 column 5"},
      {"value", "tru", "EOF while parsing a value at line 1 column 3"},
      {"value", "trux", "expected ident at line 1 column 4"},
      {"value", "nul", "EOF while parsing a value at line 1 column 3"},
      {"value", "[1", "EOF while parsing a list at line 1 column 2"},
      {"value", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"value", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"value", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"value", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"value", "{1:2}", "key must be a string at line 1 column 2"},
      {"value", "{\"a\":1,,}", "key must be a string at line 1 column 8"},
      {"value", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"value", "\"a\\x\"", "invalid escape at line 1 column 4"},
      {"value", "\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"value", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"value", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"value", "\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"value", "\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"value", "\"a\x01z\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"value", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"value", "-", "EOF while parsing a value at line 1 column 1"},
      {"value", "01", "invalid number at line 1 column 2"},
      {"value", "1.x", "invalid number at line 1 column 3"},
      {"value", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"value", "1e400", "number out of range at line 1 column 5"},
      {"value", "1e99999999999", "number out of range at line 1 column 12"},
      {"value", deep("[", "]", 127), "OK"},
      {"value", deep("[", "]", 128), "recursion limit exceeded at line 1 column 128"},
      {"value", deep("{\"a\":", "}", 128, "1"), "recursion limit exceeded at line 1 column 636"},
      // A record read from text: the place where reading stood.
      {"pair", "{}", "missing field `code` at line 1 column 2"},
      {"pair", "{\"Code\":\"a\"}", "missing field `code` at line 1 column 12"},
      {"pair", "{\"code\":\"a\",\"code\":\"a\"}", "duplicate field `code` at line 1 column 18"},
      {"pair", "{\"code\":\"a\",\n \"code\" : \"b\"}", "duplicate field `code` at line 2 column 8"},
      {"pair", "[]",
       "invalid length 0, expected struct PairBody with 3 elements at line 1 column 2"},
      {"dismiss", "[]",
       "invalid length 0, expected struct DismissBody with 1 element at line 1 column 2"},
      {"pair", "[\"a\",\"n\",\"k\",\"x\"]", "trailing characters at line 1 column 14"},
      {"dismiss", "[\"a\",]", "trailing comma at line 1 column 6"},
      {"pair", "5", "invalid type: integer `5`, expected struct PairBody at line 1 column 1"},
      {"pair", "null", "invalid type: null, expected struct PairBody at line 1 column 4"},
      {"pair", "\"x\\ty\\\"\\u0001\\u200b\\u0301\xc3\xa9\"",
       "invalid type: string \"x\\ty\\\"\\u{1}\\u{200b}\\u{301}\xc3\xa9\", expected struct "
       "PairBody "
       "at line 1 column 28"},
      {"pair", "{\"code\":\"a\",\"name\":null}",
       "invalid type: null, expected a string at line 1 column 23"},
      {"pair", "{\"code\":true}",
       "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {"pair", "{\"code\":[1]}", "invalid type: sequence, expected a string at line 1 column 8"},
      {"pair", "{\"code\":{}}", "invalid type: map, expected a string at line 1 column 8"},
      // Values of unknown keys are checked for their syntax only.
      {"pair", "{\"code\":\"a\",\"x\":[1,]}", "expected value at line 1 column 20"},
      {"pair", "{\"code\":\"a\",\"x\":1e999}", "OK"},
      {"pair", "{\"code\":\"a\",\"x\":" + deep("[", "]", 200) + "}", "OK"},
      {"rec", "{\"a\":256}", "invalid value: integer `256`, expected u8 at line 1 column 8"},
      {"rec", "{\"a\":-1}", "invalid value: integer `-1`, expected u8 at line 1 column 7"},
      {"rec", "{\"a\":1.0}", "invalid type: floating point `1.0`, expected u8 at line 1 column 8"},
      {"rec", "{\"a\":-0}", "invalid type: floating point `-0.0`, expected u8 at line 1 column 7"},
      {"rec", "{\"a\":1,\"inner\":{\"x\":1,\"y\":[1,-2.5]}}",
       "invalid type: floating point `-2.5`, expected i64 at line 1 column 33"},
      {"rec", "{\"a\":1,\"inner\":{\"y\":[]}}", "missing field `x` at line 1 column 23"},
      {"rec", "{\"a\":1,\"c\":null}", "invalid type: null, expected a boolean at line 1 column 15"},
      {"rec", "{\"a\":1,\"arr\":[1]}",
       "invalid length 1, expected an array of length 2 at line 1 column 16"},
      {"rec", "{\"a\":1,\"arr\":[1,2,3]}", "trailing characters at line 1 column 19"},
      {"rec", "{\"a\":1,\"e\":\"pix\"}",
       "unknown variant `pix`, expected one of `mosaic`, `blur`, `honeycomb` at line 1 column 16"},
      {"rec", "{\"a\":1,\"e\":{\"blur\":1}}",
       "invalid type: integer `1`, expected unit at line 1 column 20"},
      {"rec", "{\"a\":1,\"e\":{\"blur\":null,\"x\":1}}", "expected value at line 1 column 23"},
      {"rec", "{\"a\":1,\"e\":5}", "expected value at line 1 column 12"},
      {"rec", "[1,2]", "invalid length 3, expected struct Rec with 8 elements at line 1 column 5"},
      {"rec", "{\"a\":1,\"list\":[{\"x\":1},{\"x\":2,\"x\":3}]}",
       "duplicate field `x` at line 1 column 33"},
      {"u32", "4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"u32", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 20"},
      {"u32", "\"7\"", "invalid type: string \"7\", expected u32 at line 1 column 3"},
      {"u32", "false", "invalid type: boolean `false`, expected u32 at line 1 column 5"},
      {"effect", "{\"blur\":null,\"x\":1}", "expected value at line 1 column 12"},
      {"effect", "{}", "expected value at line 1 column 2"},
      {"effect", "5", "expected value at line 1 column 1"},
      {"effect", "{\"blur\":{}}", "invalid type: map, expected unit at line 1 column 8"},
      // A tagged union read from text: faults of the tag are placed, faults of the fields,
      // read from the kept entries, are not.
      {"msg", "{}", "missing field `type` at line 1 column 2"},
      {"msg", "[]", "missing field `type` at line 1 column 2"},
      {"msg", "{\"type\":\"ping\",\"type\":\"ping\"}",
       "duplicate field `type` at line 1 column 21"},
      {"msg", "{\"type\":\"Ping\"}",
       "unknown variant `Ping`, expected one of `ping`, `stop`, `hello`, `move`, `fx` at line 1 "
       "column 14"},
      {"msg", "{\"type\":7}",
       "invalid type: integer `7`, expected variant identifier at line 1 "
       "column 9"},
      {"msg", "{\"type\":null}",
       "invalid type: null, expected variant identifier at line 1 "
       "column 12"},
      {"msg", "\"ping\"",
       "invalid type: string \"ping\", expected internally tagged enum Msg at "
       "line 1 column 6"},
      {"msg", "{\"type\":\"ping\",\"id\":1} x", "trailing characters at line 1 column 24"},
      {"msg", "{\"x\":" + deep("[", "]", 127) + ",\"type\":\"stop\"}",
       "recursion limit exceeded at line 1 column 132"},
      {"msg", "{\"type\":\"ping\"}", "missing field `id`"},
      {"msg", "{\"type\":\"ping\",\"id\":\"1\"}", "invalid type: string \"1\", expected u32"},
      {"msg", "[\"ping\"]", "invalid length 0, expected struct variant Msg::Ping with 2 elements"},
      {"msg", "[\"ping\",1,\"n\",3]", "invalid length 3, expected 2 elements in sequence"},
      {"msg", "[\"stop\",null]", "invalid length 1, expected 0 elements in sequence"},
      {"msg", "[\"move\",1,[2],3]", "invalid length 3, expected 2 elements in sequence"},
      {"msg", "{\"type\":\"fx\",\"e\":{}}", "invalid value: map, expected map with a single key"},
      {"msg", "{\"type\":\"fx\",\"e\":[]}", "invalid type: sequence, expected string or map"},
      {"msg", "{\"type\":\"fx\",\"e\":{\"blur\":{\"a\":1}}}", "invalid type: map, expected unit"},
      {"msg", "{\"type\":\"fx\",\"e\":\"blur\",\"m\":{\"kind\":\"C\"}}",
       "unknown variant `C`, expected `A` or `B`"},
      {"msg", "[\"fx\",\"blur\",null,[\"A\",5,6]]",
       "invalid length 2, expected 1 element in sequence"},
      {"msg", "[\"fx\",\"blur\",null,{\"kind\":9}]",
       "invalid value: integer `9`, expected variant index 0 <= i < 2"},
      // From a Value: no place, and its own text for extra elements.
      {"pair/value", "[\"a\",\"n\",\"k\",\"x\"]",
       "invalid length 4, expected fewer elements in array"},
      {"pair/value", "[]", "invalid length 0, expected struct PairBody with 3 elements"},
      {"rec/value", "{\"a\":1,\"arr\":[1,2,3]}",
       "invalid length 3, expected fewer elements in array"},
      {"rec/value", "{\"a\":1,\"e\":{\"blur\":{}}}", "invalid type: map, expected unit"},
      {"rec/value", "{\"a\":1,\"e\":5}", "invalid type: integer `5`, expected string or map"},
      {"msg/value", "[\"ping\",1,\"n\",3]", "invalid length 3, expected 2 elements in sequence"},
      {"msg/value", "{\"type\":\"Ping\"}",
       "unknown variant `Ping`, expected one of `ping`, `stop`, `hello`, `move`, `fx`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.how, c.text), c.expected) << c.how << " reading " << c.text;
  }
  // The one syntax text that only integer-keyed maps produce.
  EXPECT_EQ(syntax_text(Syntax::ExpectedDoubleQuote), "expected `\"`");
}

TEST(JsonErrors, FaultDetails) {
  Fault f;
  ASSERT_FALSE(parse("[1,\n 2", ParseOptions{}, &f).ok());
  EXPECT_EQ(f.kind, FaultKind::Eof);
  EXPECT_EQ(f.message, "EOF while parsing a list");
  EXPECT_EQ(f.line, 2u);
  EXPECT_EQ(f.column, 2u);

  ASSERT_FALSE(parse("[1] 2", ParseOptions{}, &f).ok());
  EXPECT_EQ(f.kind, FaultKind::Syntax);

  ASSERT_FALSE(decode_text<PairBody>("{}", ParseOptions{}, &f).ok());
  EXPECT_EQ(f.kind, FaultKind::Data);
  EXPECT_EQ(f.text(), "missing field `code` at line 1 column 2");

  ASSERT_FALSE(decode_text<Msg>("{\"type\":\"ping\"}", ParseOptions{}, &f).ok());
  EXPECT_EQ(f.kind, FaultKind::Data);
  EXPECT_FALSE(f.has_position());
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::value_t type;
  };
  const Case cases[] = {
      {"0", Value::value_t::number_unsigned},
      {"18446744073709551615", Value::value_t::number_unsigned},
      {"-1", Value::value_t::number_integer},
      {"-9223372036854775808", Value::value_t::number_integer},
      {"-9223372036854775809", Value::value_t::number_float},
      {"18446744073709551616", Value::value_t::number_float},
      {"-0", Value::value_t::number_float},
      {"1.0", Value::value_t::number_float},
      {"1e3", Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(std::signbit(parse("-0")->get<double>()));
  EXPECT_EQ(parse("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(parse("0.1")->get<double>(), 0.1);
  // Correctly rounded, also past 19 digits.
  EXPECT_EQ(parse("2393405e202")->get<double>(), 2.393405e208);
  EXPECT_EQ(parse("0.30000000000000000000000001")->get<double>(), 0.3);
}

TEST(JsonParse, StringsDecodeEscapes) {
  auto v = parse(
      "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"\\u00e9\\u4e2d\\ud83d\\ude00\", \"\\u0000\", \"é\"]");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1], "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)[2].get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ((*v)[3], "\xc3\xa9");
}

TEST(JsonParse, RepeatedKeysKeepFirstPlaceAndLastValue) {
  auto v = parse("{\"a\":1,\"b\":2,\"a\":{\"c\":3}}");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write(*v), "{\"a\":{\"c\":3},\"b\":2}");

  // Past the size where objects get an index.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"again\",\"k39\":true}";
  v = parse(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->size(), 40u);
  EXPECT_EQ((*v)["k5"], "again");
  const auto& entries = v->get_ref<const Value::object_t&>();
  EXPECT_EQ(entries.begin()->first, "k0");
  EXPECT_EQ((entries.begin() + 5)->first, "k5");
  EXPECT_EQ((*v)["k39"], true);

  ParseOptions refuse;
  refuse.refuse_duplicate_keys = true;
  EXPECT_EQ(parse("{\"a\":1,\"b\":{\"a\":2},\"a\" :3}", refuse).error_text(),
            "duplicate field `a` at line 1 column 23");
  EXPECT_EQ(parse_content("[{\"x\":1,\"x\":1}]", refuse).error_text(),
            "duplicate field `x` at line 1 column 11");
}

TEST(JsonParse, NestingLimitIsConfigurable) {
  ParseOptions shallow;
  shallow.max_depth = 3;
  EXPECT_TRUE(parse("[{\"a\":1}]", shallow).ok());
  EXPECT_EQ(parse("[{\"a\":[]}]", shallow).error_text(),
            "recursion limit exceeded at line 1 column 7");
  EXPECT_FALSE(parse(deep("{\"a\":", "}", 127, "[]")).ok());  // 128 levels
  EXPECT_TRUE(parse(deep("{\"a\":", "}", 126, "[]")).ok());   // 127 levels
}

TEST(JsonParse, ContentKeepsEveryEntryAndNumberKind) {
  auto c = parse_content("{\"a\":1,\"b\":[-2,2.5,\"x\",null,true],\"a\":{}}");
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c->is_object());
  const auto& e = c->entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].key, "a");
  EXPECT_EQ(e[0].value.kind(), Content::Kind::Unsigned);
  EXPECT_EQ(e[2].key, "a");
  EXPECT_TRUE(c->find("a")->is_object());
  const auto& items = e[1].value.items();
  EXPECT_EQ(items[0].kind(), Content::Kind::Signed);
  EXPECT_EQ(items[1].kind(), Content::Kind::Float);
  EXPECT_EQ(items[2].as_string(), "x");
  EXPECT_TRUE(items[3].is_null());
  EXPECT_TRUE(items[4].as_bool());

  // To a Value: the repeated key keeps its first place and takes the last value.
  EXPECT_EQ(write(to_value(*c)), "{\"a\":{},\"b\":[-2,2.5,\"x\",null,true]}");
  EXPECT_EQ(to_content(to_value(*c)).entries().size(), 2u);
  EXPECT_EQ(to_content(*parse("[1,-1,1.0]")),
            Content::array({Content::unsigned_integer(1), Content::signed_integer(-1),
                            Content::floating(1.0)}));
}

}  // namespace
}  // namespace orvane::json
