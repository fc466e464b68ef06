#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvane/json/content.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "test_records.hpp"

namespace orvane::json {
namespace {

using testing::Effect;
using testing::Msg;
using testing::PairBody;
using testing::Rec;

// Reads T from text, from a Value and from Content of the same text; all three must agree.
template <class T, class Check>
void read_everywhere(std::string_view text, Check check) {
  auto from_text = decode_text<T>(text);
  ASSERT_TRUE(from_text.ok()) << text << ": " << from_text.error_text();
  check(*from_text);
  auto from_value = decode_value<T>(*parse(text));
  ASSERT_TRUE(from_value.ok()) << text << ": " << from_value.error_text();
  check(*from_value);
  auto from_content = decode_content<T>(*parse_content(text));
  ASSERT_TRUE(from_content.ok()) << text << ": " << from_content.error_text();
  check(*from_content);
}

TEST(JsonRecord, ObjectAndArrayForms) {
  auto full = [](const PairBody& p) {
    EXPECT_EQ(p.code, "c1");
    EXPECT_EQ(p.name, "Phone");
    EXPECT_EQ(p.public_key, "k");
  };
  read_everywhere<PairBody>(R"({"publicKey":"k","name":"Phone","code":"c1"})", full);
  read_everywhere<PairBody>(R"(["c1","Phone","k"])", full);
  read_everywhere<PairBody>(R"(  ["c1"]  )", [](const PairBody& p) {
    EXPECT_EQ(p.code, "c1");
    EXPECT_EQ(p.name, "");
    EXPECT_FALSE(p.public_key);
  });
  read_everywhere<PairBody>(R"({"code":"c1","publicKey":null,"Code":"x","extra":{"a":[{}]}})",
                            [](const PairBody& p) {
                              EXPECT_EQ(p.code, "c1");
                              EXPECT_FALSE(p.public_key);
                            });
}

struct Settings {
  std::string schema;
  std::int64_t frame = 0;
  std::uint16_t level = 7;  // defaulted to 7
  std::optional<std::string> label;
  std::optional<double> scale;
};
Status read_json(Reader& r, Settings& s) {
  return r.read_record("struct Settings", {required("schema", s.schema), required("frame", s.frame),
                                           defaulted("level", s.level), optional("label", s.label),
                                           optional("scale", s.scale).omittable_at_end()});
}

TEST(JsonRecord, PresenceRules) {
  read_everywhere<Settings>(R"({"frame":-4,"schema":"s"})", [](const Settings& s) {
    EXPECT_EQ(s.frame, -4);
    EXPECT_EQ(s.level, 7);
    EXPECT_FALSE(s.label);
    EXPECT_FALSE(s.scale);
  });
  read_everywhere<Settings>(R"({"schema":"s","frame":1,"level":65535,"label":null,"scale":3})",
                            [](const Settings& s) {
                              EXPECT_EQ(s.level, 65535);
                              EXPECT_FALSE(s.label);
                              EXPECT_EQ(s.scale, 3.0);
                            });
  // Array form: a defaulted field and an omittable optional one may be left off the end; an
  // optional one that is not omittable may not.
  read_everywhere<Settings>(R"(["s",1,2,"l"])", [](const Settings& s) {
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(s.label, "l");
    EXPECT_FALSE(s.scale);
  });
  // The count named is the index of the first field that may not be left off.
  EXPECT_EQ(decode_text<Settings>(R"(["s",1])").error_text(),
            "invalid length 3, expected struct Settings with 5 elements at line 1 column 7");
  EXPECT_EQ(decode_value<Settings>(*parse(R"(["s",1,null,null])")).error_text(),
            "invalid type: null, expected u16");

  struct Case {
    const char* text;
    const char* expected;
  };
  const Case refusals[] = {
      {R"({"frame":1})", "missing field `schema` at line 1 column 11"},
      {R"({})", "missing field `schema` at line 1 column 2"},
      {R"({"schema":"s"})", "missing field `frame` at line 1 column 14"},
      {R"({"schema":null,"frame":1})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"schema":"s","frame":1,"level":null})",
       "invalid type: null, expected u16 at line 1 column 36"},
      {R"({"schema":"s","frame":1,"level":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 37"},
      {R"({"schema":"s","frame":1,"label":null,"label":null})",
       "duplicate field `label` at line 1 column 44"},
      {R"({"schema":"s","frame":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41"},
      {R"({"schema":"s","frame":1,"scale":"1"})",
       "invalid type: string \"1\", expected f64 at line 1 column 35"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(decode_text<Settings>(c.text).error_text(), c.expected) << c.text;
  }
}

TEST(JsonRecord, RepeatedKeys) {
  // An unknown key may repeat; a known one may not, even with the same value. Content keeps
  // repeats, so it refuses them too; a Value has already dropped them.
  EXPECT_TRUE(decode_text<PairBody>(R"({"x":1,"x":2,"code":"a"})").ok());
  const char* twice = R"({"code":"a","code":"a"})";
  EXPECT_EQ(decode_text<PairBody>(twice).error_text(),
            "duplicate field `code` at line 1 column 18");
  EXPECT_EQ(decode_content<PairBody>(*parse_content(twice)).error_text(), "duplicate field `code`");
  EXPECT_TRUE(decode_value<PairBody>(*parse(twice)).ok());
}

TEST(JsonRecord, NestedRecordsListsAndAnyValue) {
  const char* text =
      R"({"a":200,"b":-1.5,"c":true,"inner":{"x":4294967295,"y":[-9223372036854775808,0]},
      "list":[{"x":1},[2,[3]]],"e":{"honeycomb":null},"arr":[-1,2],"any":{"k":[1,2.0,"s"],"k":null}})";
  read_everywhere<Rec>(text, [](const Rec& r) {
    EXPECT_EQ(r.a, 200);
    EXPECT_EQ(r.b, -1.5);
    EXPECT_TRUE(r.c);
    ASSERT_TRUE(r.inner);
    EXPECT_EQ(r.inner->x, 4294967295u);
    EXPECT_EQ(r.inner->y, (std::vector<std::int64_t>{INT64_MIN, 0}));
    ASSERT_EQ(r.list.size(), 2u);
    EXPECT_EQ(r.list[1].x, 2u);
    EXPECT_EQ(r.list[1].y, std::vector<std::int64_t>{3});
    EXPECT_EQ(r.e, Effect::Honeycomb);
    EXPECT_EQ(r.arr, (std::array<std::int32_t, 2>{-1, 2}));
    ASSERT_TRUE(r.any);
    EXPECT_EQ(write(*r.any), R"({"k":null})");
  });
  read_everywhere<Rec>(R"([1,null,false,null,[],"blur",[0,0],null])", [](const Rec& r) {
    EXPECT_FALSE(r.b);
    EXPECT_EQ(r.e, Effect::Blur);
    EXPECT_FALSE(r.any);
  });
  read_everywhere<Rec>(R"({"a":0,"any":{"z":1,"a":[]}})",
                       [](const Rec& r) { EXPECT_EQ(write(*r.any), R"({"z":1,"a":[]})"); });
}

TEST(JsonRecord, ZeroFieldRecordAcceptsAnyObject) {
  auto read = [](Reader& r) { return r.read_record("unit variant X::Y", {}); };
  EXPECT_TRUE(decode_text(R"({"a":[1],"a":2})", read).ok());
  EXPECT_TRUE(decode_text("[]", read).ok());
  EXPECT_EQ(decode_content(*parse_content("[1]"), read).error_text(),
            "invalid length 1, expected 0 elements in sequence");
}

TEST(JsonTagged, TagAnywhereFieldsBesideIt) {
  read_everywhere<Msg>(R"({"y":[5],"x":2,"type":"move"})", [](const Msg& m) {
    EXPECT_EQ(m.tag, 3u);
    EXPECT_EQ(m.inner.x, 2u);
    EXPECT_EQ(m.inner.y, std::vector<std::int64_t>{5});
  });
  read_everywhere<Msg>(R"(["ping",9,"hi"])", [](const Msg& m) {
    EXPECT_EQ(m.tag, 0u);
    EXPECT_EQ(m.id, 9u);
    EXPECT_EQ(m.note, "hi");
  });
  read_everywhere<Msg>(R"({"type":"stop","reason":"any","reason":[]})",
                       [](const Msg& m) { EXPECT_EQ(m.tag, 1u); });
  read_everywhere<Msg>(R"(["stop"])", [](const Msg& m) { EXPECT_EQ(m.tag, 1u); });
  read_everywhere<Msg>(R"({"type":"fx","e":{"blur":{}},"m":{"x":3,"kind":"A"}})", [](const Msg& m) {
    EXPECT_EQ(m.effect, Effect::Blur);
    ASSERT_TRUE(m.shape);
    EXPECT_EQ(m.shape->x, 3);
  });
  // The kept entries keep repeats, so a known field twice is refused.
  EXPECT_EQ(decode_text<Msg>(R"({"type":"ping","id":1,"id":1})").error_text(),
            "duplicate field `id`");
}

TEST(JsonReader, MapsAndListsThroughTheInterface) {
  auto collect = [](std::vector<std::string>& keys, std::vector<std::int64_t>& sums) {
    return [&](Reader& r) {
      return r.read_map("a map", [&](std::string_view key, Reader& v) -> Status {
        keys.emplace_back(key);
        std::int64_t sum = 0;
        ORVANE_TRY(v.read_seq("a sequence", [&](Reader& e) -> Status {
          std::int64_t n = 0;
          ORVANE_TRY(read_json(e, n));
          sum += n;
          return {};
        }));
        sums.push_back(sum);
        return {};
      });
    };
  };
  const char* text = R"({"b":[1,2],"a\u00e9":[],"b":[-3]})";
  std::vector<std::string> keys;
  std::vector<std::int64_t> sums;
  ASSERT_TRUE(decode_text(text, collect(keys, sums)).ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a\xc3\xa9", "b"}));
  EXPECT_EQ(sums, (std::vector<std::int64_t>{3, 0, -3}));
  keys.clear();
  sums.clear();
  ASSERT_TRUE(decode_value(*parse(text), collect(keys, sums)).ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a\xc3\xa9"}));
  EXPECT_EQ(sums, (std::vector<std::int64_t>{-3, 0}));
  EXPECT_EQ(decode_text(R"({"b":[1,"2"]})", collect(keys, sums)).error_text(),
            "invalid type: string \"2\", expected i64 at line 1 column 11");
  EXPECT_EQ(decode_text("[]", collect(keys, sums)).error_text(),
            "invalid type: sequence, expected a map at line 1 column 0");
}

TEST(JsonReader, NumberReaders) {
  EXPECT_EQ(decode_text<std::int8_t>("-128").value(), -128);
  EXPECT_EQ(decode_text<std::int8_t>("128").error_text(),
            "invalid value: integer `128`, expected i8 at line 1 column 3");
  EXPECT_EQ(decode_text<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(decode_text<std::int32_t>("-2147483649").error_text(),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(decode_text<double>("3").value(), 3.0);
  EXPECT_EQ(decode_text<double>("-9223372036854775808").value(), -9223372036854775808.0);
  EXPECT_EQ(decode_text<float>("true").error_text(),
            "invalid type: boolean `true`, expected f32 at line 1 column 4");
  EXPECT_EQ(decode_value<std::uint16_t>(Value(-5)).error_text(),
            "invalid value: integer `-5`, expected u16");
  EXPECT_EQ(decode_value<std::uint16_t>(Value(5)).value(), 5);
  EXPECT_EQ(decode_value<std::uint8_t>(Value(2.5)).error_text(),
            "invalid type: floating point `2.5`, expected u8");
}

TEST(JsonMessages, Builders) {
  const std::string_view two[] = {"link", "error"};
  EXPECT_EQ(unknown_variant("Link", two), "unknown variant `Link`, expected `link` or `error`");
  EXPECT_EQ(unknown_variant("x", {"only"}), "unknown variant `x`, expected `only`");
  EXPECT_EQ(unknown_variant("x", std::span<const std::string_view>{}),
            "unknown variant `x`, there are no variants");
  EXPECT_EQ(invalid_length(2, with_elements("struct Own", 3)),
            "invalid length 2, expected struct Own with 3 elements");
  EXPECT_EQ(with_elements("struct DismissBody", 1), "struct DismissBody with 1 element");
  EXPECT_EQ(invalid_type(found_float(1e300), "u32"),
            "invalid type: floating point `1e300`, expected u32");
  EXPECT_EQ(invalid_value(found_signed(-1), "u32"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(missing_field("outcome"), "missing field `outcome`");
  EXPECT_EQ(duplicate_field("crop"), "duplicate field `crop`");
  EXPECT_EQ(found(Value::parse("{\"a\":1}")), "map");
  EXPECT_EQ(found(Content::array()), "sequence");
  EXPECT_EQ(found(Value()), "null");
  // Quoted as debug text: the usual escapes, then \u{..} for what would not show.
  EXPECT_EQ(debug_quoted(std::string("a\0'\"\\\r\x7f", 7)), "\"a\\0'\\\"\\\\\\r\\u{7f}\"");
  EXPECT_EQ(debug_quoted("\xc2\xa0 \xe2\x80\x8b\xcd\xb8\xee\x80\x80\xe4\xb8\xad\xf0\x9f\x98\x80"),
            "\"\\u{a0} \\u{200b}\\u{378}\\u{e000}\xe4\xb8\xad\xf0\x9f\x98\x80\"");
  EXPECT_EQ(debug_quoted("e\xcc\x81"), "\"e\\u{301}\"");
}

}  // namespace
}  // namespace orvane::json
