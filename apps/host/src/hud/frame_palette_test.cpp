#include "hud/frame_palette.hpp"

#include <gtest/gtest.h>

namespace orvane::hud {
namespace {

using window_frame::Rgb;

std::string sheet(std::string_view background, std::string_view border) {
  return ":root {\n  --card-foreground: oklch(0.5 0 0);\n  --background: " +
         std::string(background) +
         ";\n  --foreground: oklch(0.963 0.009 78);\n  --muted-foreground: oklch(0.72 0.014 45);\n "
         " --border: " +
         std::string(border) + ";\n}\n";
}

bool same(Rgb a, Rgb b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(FramePalette, ReadsTheThemeTokens) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"made stylesheet", sheet("oklch(0.2 0.01 25)", "oklch(0.963 0.009 78 / 11%)")},
      {"built-in theme", std::string(theme_stylesheet())},
  };
  for (const auto& c : cases) {
    const auto p = read_frame_palette(c.text);
    ASSERT_TRUE(p) << c.name;
    EXPECT_TRUE(same(p->caption, Rgb{26, 20, 20})) << c.name;
    EXPECT_TRUE(same(p->text, Rgb{246, 242, 236})) << c.name;
    EXPECT_TRUE(same(p->muted_text, Rgb{173, 162, 157})) << c.name;
    EXPECT_TRUE(same(p->border, Rgb{50, 44, 44})) << c.name;
  }
}

TEST(FramePalette, RefusesOtherForms) {
  const std::string absent[] = {
      sheet("oklch(0.2 0.01 25)", "oklch(0.963 0.009 78 / 0.11)"),
      sheet("oklch(20% 0.01 25)", "oklch(0.963 0.009 78 / 11%)"),
      sheet("#1a1414", "oklch(0.963 0.009 78 / 11%)"),
      sheet("oklch(0.2 0.01)", "oklch(0.963 0.009 78 / 11%)"),
      ":root {\n  --foreground: oklch(0.9 0 0);\n}\n  --background: oklch(0.2 0.01 25);",
      "body { color: red; }",
  };
  for (const auto& text : absent) EXPECT_FALSE(read_frame_palette(text)) << text;
}

TEST(FramePalette, FirstOccurrenceAndClampedChannels) {
  const auto first =
      read_token_colour("--background: oklch(0 0 0); --background: oklch(1 0 0);", "background");
  ASSERT_TRUE(first);
  EXPECT_TRUE(same(first->colour, Rgb{0, 0, 0}));
  const Rgb red = oklch_to_rgb(0.7, 0.4, 29);
  EXPECT_EQ(red.r, 255);
  EXPECT_LT(red.g, 128);
}

}  // namespace
}  // namespace orvane::hud
