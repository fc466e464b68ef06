#include <gtest/gtest.h>

#include "orvane/canvas/css_color.hpp"

namespace orvane::canvas {
namespace {

TEST(CssColor, Table) {
  struct Case {
    const char* text;
    std::optional<Color> want;
  };
  const float h = 128.0f / 255.0f;
  const Case cases[] = {
      {"  #FFF ", Color{1, 1, 1, 1}},
      {"#ff000080", Color{1, 0, 0, h}},
      {"#1234", Color{17 / 255.f, 34 / 255.f, 51 / 255.f, 68 / 255.f}},
      {"#00ff00", Color{0, 1, 0, 1}},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"#", std::nullopt},
      {"RGB(255, 0, 0)", Color{1, 0, 0, 1}},
      {"rgb(100%, 50%, 0%)", Color{1, 0.5f, 0, 1}},
      {"rgba(255, 0, 0)", Color{1, 0, 0, 1}},
      {"rgb(255, 0, 0, 2)", Color{1, 0, 0, 1}},
      {"rgb(255, 0, 0, 50%)", Color{1, 0, 0, 0.5f}},
      {"rgb(255 0 0 / 50%)", Color{1, 0, 0, 0.5f}},
      {"rgb(255,0,0,0.25)", Color{1, 0, 0, 0.25f}},
      {"rgb(300, 0, 0)", Color{300 / 255.f, 0, 0, 1}},
      {"rgb(1e2, +5, .5)", Color{100 / 255.f, 5 / 255.f, 0.5f / 255.f, 1}},
      {"rgb(255, 0)", std::nullopt},
      {"rgb(red)", std::nullopt},
      {"rgb (255, 0, 0)", std::nullopt},
      {"rgb(255, 0, 0, x)", std::nullopt},
      {"hsl(120deg, 100%, 25%)", Color{0, 0.5f, 0, 1}},
      {"hsla(0, 100%, 50%, 0.5)", Color{1, 0, 0, 0.5f}},
      {"hsl(0, 0%, 40%)", Color{0.4f, 0.4f, 0.4f, 1}},
      {"Grey", Color{0.5f, 0.5f, 0.5f, 1}},
      {"GRAY", Color{0.5f, 0.5f, 0.5f, 1}},
      {"green", Color{0, 0.5f, 0, 1}},
      {"transparent", Color{0, 0, 0, 0}},
      {"orange", std::nullopt},
      {"cyan", std::nullopt},
      {"currentcolor", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xC2\xA0white\xE3\x80\x80", Color{1, 1, 1, 1}},  // no-break and ideographic spaces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_css_color(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->r, c.want->r, 1e-5);
    EXPECT_NEAR(got->g, c.want->g, 1e-5);
    EXPECT_NEAR(got->b, c.want->b, 1e-5);
    EXPECT_NEAR(got->a, c.want->a, 1e-5);
  }
}

TEST(CssColor, HueWrapsAndAlphaComponent) {
  EXPECT_EQ(parse_css_color("hsl(-120, 100%, 50%)"), parse_css_color("hsl(240, 100%, 50%)"));
  EXPECT_EQ(parse_css_color("hsl(480, 100%, 50%)"), parse_css_color("hsl(120, 100%, 50%)"));
  EXPECT_EQ(parse_alpha_component(" 40% "), 0.4f);
  EXPECT_EQ(parse_alpha_component("-1"), 0.0f);
  EXPECT_EQ(parse_alpha_component("half"), std::nullopt);
}

}  // namespace
}  // namespace orvane::canvas
