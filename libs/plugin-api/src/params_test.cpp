#include "orvane/plugin_api/params.hpp"

#include <gtest/gtest.h>

namespace orvane::plugin_api {
namespace {

json::Value J(const char* text) {
  return json::parse(text).value();
}

TEST(PluginParams, ReadsDeclarations) {
  struct Case {
    const char* json;
    bool reads;
  } cases[] = {
      {R"({"key":"w","kind":"length","min":0})", false},
      {R"({"key":"w","kind":"number"})", false},
      {R"({"key":3,"kind":"color"})", false},
      {R"({"kind":"color"})", false},
      {R"({"key":"c","kind":"color","value":"#fff"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_param(J(c.json)).has_value(), c.reads) << c.json;
  auto len = read_param(J(R"({"key":"w","kind":"length","min":0,"max":40,"value":8})"));
  ASSERT_TRUE(len);
  EXPECT_EQ(len->kind, ParamKind::length);
  EXPECT_EQ(len->max, 40);
  EXPECT_EQ(len->value, 8);
  auto pic = read_param(J(R"({"key":"p","kind":"picture","maxPx":"big"})"));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->maxPx, 0);
  EXPECT_TRUE(pic->value.is_null());
  auto list = read_param_declarations(
      J(R"([{"key":"a","kind":"seed"},{"key":"b","kind":"nope"},{"key":"c","kind":"toggle"}])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].key, "c");
  EXPECT_TRUE(read_param_declarations(J("{}")).empty());
  EXPECT_EQ(new_length_param("w", 1, 2, 1.5).value, 1.5);
}

TEST(PluginParams, GradientValuesReadWriteAndPaint) {
  auto plain = read_gradient_value(J(R"({"from":"#fff","to":"#000"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(json::write(write_gradient_value(*plain)),
            R"({"from":"#fff","to":"#000","mid":[],"angle":0.0,"shape":"linear"})");
  struct Shape {
    const char* json;
    GradientShape shape;
  } shapes[] = {
      {R"({"from":"a","to":"b","shape":"odd","radial":true})", GradientShape::radial},
      {R"({"from":"a","to":"b","shape":"conic","radial":true})", GradientShape::conic},
      {R"({"from":"a","to":"b","radial":"yes"})", GradientShape::linear},
  };
  for (const auto& s : shapes) EXPECT_EQ(read_gradient_value(J(s.json))->shape, s.shape) << s.json;
  auto g = read_gradient_value(J(
      R"({"from":"a","to":"b","mid":[{"color":"x","at":1.5},{"color":"y","at":"0.5"},{"at":0.1},{"color":"m","at":0.7},{"color":"n","at":0.2},{"color":"o","at":0.7}],"origin":{"x":-1,"y":2},"angle":"9"})"));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->mid.size(), 4u);
  EXPECT_EQ(g->mid[0].at, 1);
  EXPECT_EQ(g->origin, std::make_pair(0.0, 1.0));
  EXPECT_EQ(g->angle, 0);
  auto stops = gradientStops(*g);
  std::vector<std::string> order;
  for (const auto& s : stops) order.push_back(s.color);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "n", "m", "o", "x", "b"}));
  EXPECT_FALSE(read_gradient_value(J(R"({"from":"a","to":"b","origin":{"x":1}})"))->origin);
  EXPECT_FALSE(read_gradient_value(J(R"({"from":"a"})")));
  auto written = write_gradient_value(*g);
  EXPECT_EQ(written["origin"], J(R"({"x":0.0,"y":1.0})"));
}

TEST(PluginParams, PictureValues) {
  EXPECT_TRUE(read_picture_value(J(R"({"path":"a.png","version":"1"})")));
  EXPECT_FALSE(read_picture_value(J(R"({"path":"a.png"})")));
}

}  // namespace
}  // namespace orvane::plugin_api
