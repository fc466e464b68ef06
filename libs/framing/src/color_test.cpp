#include "orvane/framing/color.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace orvane::framing {
namespace {

TEST(FramingColours, HexTexts) {
  const Rgba red{255, 0, 0, 1};
  struct Case {
    const char* text;
    Rgba want;
  } cases[] = {
      {"#F00", red},
      {"f00", red},
      {" #ff0000 ", red},
      {"#ff0000ff", red},
      {"#ff000080", {255, 0, 0, 128 / 255.0}},
      {"#ff00", {255, 255, 0, 0}},
      {"#ff000", {0, 0, 0, 1}},
      {"#gg0000", {0, 0, 0, 1}},
      {"red", {0, 0, 0, 1}},
      {"rgb(255, 0, 0)", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
      {"##f00", {0, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << c.text;
  EXPECT_EQ(rgba_text({255, 0, 0, 1}), "rgba(255, 0, 0, 1)");
  EXPECT_EQ(rgba_text({16.4, 16.6, 0, 0.5}), "rgba(16, 17, 0, 0.5)");
  EXPECT_EQ(rgba_text({0, 0, 0, 0}), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(rgba_text({1, 2, 3, 0.1 + 0.2}), "rgba(1, 2, 3, 0.30000000000000004)");
  EXPECT_EQ(rgba_text({0.5, 0, 0, 1}), "rgba(1, 0, 0, 1)");
}

TEST(FramingColours, GradientLines) {
  canvas::Canvas2d c = canvas::Canvas2d::new_raster_canvas_rgba(4, 4);
  const uint32_t linear = linear_gradient_across(c, {0, 0, 100, 100}, 90);
  const auto* g = c.gradient(linear);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->args.size(), 4u);
  EXPECT_NEAR(g->args[0], -20.71, 0.01);
  EXPECT_NEAR(g->args[1], 50, 1e-9);
  EXPECT_NEAR(g->args[2], 120.71, 0.01);
  EXPECT_NEAR(g->args[3], 50, 1e-9);
  // 0 degrees points up: from the bottom to the top.
  const auto* up = c.gradient(linear_gradient_across(c, {0, 0, 30, 40}, 0));
  EXPECT_NEAR(up->args[1], 45, 1e-9);
  EXPECT_NEAR(up->args[3], -5, 1e-9);

  const plugin_api::PaintStop stops[] = {{"#f00", -0.2}, {"#0f0", 0.5}, {"#00f", 1.5}};
  const auto* radial =
      c.gradient(gradient_on_canvas(c, {10, 20, 100, 50}, 0, plugin_api::GradientShape::radial,
                                    std::make_pair(2.0, -1.0), stops));
  ASSERT_EQ(radial->args.size(), 6u);
  EXPECT_EQ(radial->args[0], 110);
  EXPECT_EQ(radial->args[1], 20);
  EXPECT_EQ(radial->args[2], 0);
  EXPECT_NEAR(radial->args[5], std::hypot(100, 50), 1e-9);
  ASSERT_EQ(radial->stops.size(), 3u);
  EXPECT_EQ(radial->stops[0].offset, 0);
  EXPECT_EQ(radial->stops[2].offset, 1);
  const auto* centred = c.gradient(gradient_on_canvas(
      c, {0, 0, 100, 50}, 0, plugin_api::GradientShape::radial, std::nullopt, stops));
  EXPECT_EQ(centred->args[0], 50);
  EXPECT_NEAR(centred->args[5], std::hypot(50, 25), 1e-9);
  const auto* conic = c.gradient(gradient_on_canvas(
      c, {0, 0, 100, 50}, 180, plugin_api::GradientShape::conic, std::nullopt, stops));
  ASSERT_EQ(conic->args.size(), 3u);
  EXPECT_NEAR(conic->args[0], M_PI / 2, 1e-12);
}

TEST(FramingColours, HandlesCycleByThread) {
  std::thread([] {
    const uint32_t first = next_gradient_handle();
    EXPECT_EQ(first, 0x7F000000u);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(next_gradient_handle(), 0x7F000000u + i);
    EXPECT_EQ(next_gradient_handle(), first);  // the 65th
  }).join();
}

}  // namespace
}  // namespace orvane::framing
