#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "orvane/json/value.hpp"

namespace orvane::json {
namespace {

TEST(JsonWriter, FloatForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {-100.0, "-100.0"},
      {1.75, "1.75"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {1e300, "1e300"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text);
    EXPECT_EQ(write(Value(c.value)), c.text);
  }
  EXPECT_EQ(write(Value(std::nan(""))), "null");
  EXPECT_EQ(write(Value(-std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(write(Value::parse("[18446744073709551615,-9223372036854775808,0]")),
            "[18446744073709551615,-9223372036854775808,0]");
}

TEST(JsonWriter, StringEscapes) {
  std::string raw = "q\"b\\s/n\nr\rt\tb\bf\f";
  raw += std::string("\0\x01\x1f\x7f", 4);
  raw += "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80";
  EXPECT_EQ(json_string(raw),
            "\"q\\\"b\\\\s/n\\nr\\rt\\tb\\bf\\f\\u0000\\u0001\\u001f\x7f"
            "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\"");
  EXPECT_EQ(parse(json_string(raw))->get<std::string>(), raw);
}

TEST(JsonWriter, CompactAndPrettyForms) {
  Value v = Value::object();
  v["type"] = "ping";
  v["b"] = Value::array({1, Value::object(), Value::array(), Value::array({true, nullptr})});
  v["a"] = Value::object({{"z", 1.5}, {"y", "s"}});
  EXPECT_EQ(write(v), R"({"type":"ping","b":[1,{},[],[true,null]],"a":{"z":1.5,"y":"s"}})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"type\": \"ping\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    [],\n"
            "    [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  ],\n"
            "  \"a\": {\n"
            "    \"z\": 1.5,\n"
            "    \"y\": \"s\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
}

TEST(JsonWriter, RoundTrips) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = write(Value(d));
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_TRUE(back->is_number_float()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), bits) << text;
  }
  // Texts already in the writer's form come back unchanged, compact and pretty alike.
  const char* texts[] = {
      R"({"b":[1,-2,3.5,1e-7,"\u0001\"\\é"],"a":{},"c":[[],{"x":null}],"d":true})",
      R"([18446744073709551615,-9223372036854775808,1.8446744073709552e19,-0.0])",
  };
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v.ok()) << t;
    EXPECT_EQ(write(*v), t);
    EXPECT_EQ(*parse(write_pretty(*v)), *v);
  }
}

}  // namespace
}  // namespace orvane::json
