#include "orvane/recording/replay_painting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fixture_compare.hpp"
#include "orvane/testkit/test_fonts.hpp"

namespace orvane::recording {
namespace {

using testing::expect_fixture;

double alpha_sum(const canvas::Canvas2d& canvas) {
  double sum = 0;
  const auto rgba = canvas.read_rgba();
  for (std::size_t i = 3; i < rgba.size(); i += 4) sum += rgba[i];
  return sum;
}

struct Box {
  int top = -1, bottom = -1, left = -1, right = -1;
};
Box painted_box(const canvas::Canvas2d& canvas) {
  Box b;
  const auto rgba = canvas.read_rgba();
  const int w = canvas.width();
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < w; ++x) {
      if (rgba[(std::size_t(y) * w + x) * 4 + 3] == 0) continue;
      if (b.top < 0) b.top = y;
      b.bottom = y;
      if (b.left < 0 || x < b.left) b.left = x;
      b.right = std::max(b.right, x);
    }
  }
  return b;
}

TEST(Keycaps, Labels) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"up", "↑"},
      {"page_down", "⇟"},
      {"return", "↩"},
      {"enter", "⌤"},
      {"space", "␣"},
      {"delete", "⌫"},
      {"forward_delete", "⌦"},
      {"escape", "esc"},
      {"help", "?"},
      {"f5", "F5"},
      {"f12", "F12"},
      {"f123", "f123"},
      {"fx", "fx"},
      {"insert", "insert"},
      {"a", "a"},
      {std::nullopt, ""}};
  for (const auto& [key, label] : cases) EXPECT_EQ(keycap_label(key), label) << key.value_or("-");
  EXPECT_EQ(modifier_glyph("cmd"), "⌘");
  EXPECT_EQ(modifier_glyph("shift"), "⇧");
  EXPECT_EQ(modifier_glyph("hyper"), "hyper");
}

TEST(Keycaps, SizeFollowsTheFrameHeight) {
  const KeyPresses presses = build_key_presses({{0, "down", "a", 65, {}, {}}});
  for (auto [height, cap] : std::vector<std::pair<int, double>>{{1080, 44}, {200, 20}, {400, 24}}) {
    auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(400, height);
    paint_keycaps(canvas, 400, height, presses, 0.5);
    const Box b = painted_box(canvas);
    // The cap's bottom edge lies at H - 0.7 S and its top S above it (less half a stroke).
    EXPECT_NEAR(b.bottom, height - 0.7 * cap, 2.0) << height;
    EXPECT_NEAR(b.bottom - b.top, cap, 3.0) << height;
    EXPECT_LE(b.right, 200 + 1) << height;  // right-aligned at the centre
  }
}

// Every label on its cap, in whatever face the system's sans-serif is (the tests run this once
// more with other fonts, orvane_recording_keycaps_with_other_fonts): nothing of the label
// lies outside the cap, on caps of the smallest and the largest size.
TEST(Keycaps, EveryLabelFitsItsCap) {
  ASSERT_EQ(testkit::other_fonts_missing(), "");
  const char* keys[] = {"a",      "w",     "f12",    "escape",         "insert",
                        "return", "enter", "delete", "forward_delete", "page_down",
                        "space",  "up",    "help"};
  std::vector<std::string> labels;
  for (const char* k : keys) labels.push_back(keycap_label(std::string(k)));
  for (const char* m : {"cmd", "shift", "ctrl", "alt", "hyper"})
    labels.push_back(modifier_glyph(m));
  for (const double size : {20.0, 44.0}) {
    for (const auto& label : labels) {
      auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(400, 120);
      canvas.set_font(keycap_font(size));
      const double x = 20, y = 100;
      const double w = draw_keycap(canvas, x, y, size, label, 1, true);
      const Box b = painted_box(canvas);
      // The cap's edge is a stroke of 0.045 S (at least a pixel), half of it outside the cap.
      const double edge = std::max(0.045 * size, 1.0) / 2 + 1;
      EXPECT_GE(b.left, x - edge) << label << " at " << size;
      EXPECT_LE(b.right, x + w + edge) << label << " at " << size;
      EXPECT_GE(b.top, y - size - edge) << label << " at " << size;
      EXPECT_LE(b.bottom, y + edge) << label << " at " << size;
    }
  }
}

struct KeycapScene {
  std::string name;
  std::vector<KeyEvent> events;
  double t;
};

TEST(Keycaps, ReviewedPictures) {
  const std::vector<KeycapScene> scenes = {
      {"keycaps_held_shift", {{0, "mods", {}, {}, {}, {"shift"}}}, 0.5},
      {"keycaps_chord",
       {{0, "mods", {}, {}, {}, {"shift"}}, {0.1, "down", "a", 65, {}, {"shift"}}},
       0.5},
      {"keycaps_repeat_15",
       {{0, "down", "left", 37, {}, {}},
        {0.5, "repeat", "left", 37, 14, {}},
        {1.5, "up", "left", 37, {}, {}}},
       1.0},
      {"keycaps_withheld_dot", {{0, "down", {}, {}, {}, {}}}, 0.2},
  };
  for (const auto& s : scenes) {
    auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(320, 100);
    paint_keycaps(canvas, 320, 100, build_key_presses(s.events), s.t);
    expect_fixture(canvas, s.name);
  }
  // Shift held alone lies right of the centre; as part of a held chord, only left of it.
  auto held = canvas::Canvas2d::new_raster_canvas_rgba(320, 100);
  paint_keycaps(held, 320, 100, build_key_presses(scenes[0].events), 0.5);
  EXPECT_GT(painted_box(held).left, 160);
  auto chord = canvas::Canvas2d::new_raster_canvas_rgba(320, 100);
  paint_keycaps(chord, 320, 100, build_key_presses(scenes[1].events), 0.5);
  EXPECT_LE(painted_box(chord).right, 161);
}

TEST(Keycaps, AFadingChordStopsOlderOnes) {
  const KeyPresses presses = build_key_presses({{0, "down", "a", 65, {}, {}},
                                                {0.1, "up", "a", 65, {}, {}},
                                                {0.2, "down", "b", 66, {}, {}},
                                                {0.3, "up", "b", 66, {}, {}}});
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(320, 100);
  paint_keycaps(canvas, 320, 100, presses, 0.3 + 1.59);  // b at alpha 0.00625: nothing drawn
  EXPECT_EQ(alpha_sum(canvas), 0);
  paint_keycaps(canvas, 320, 100, presses, 0.3 + 1.5);
  EXPECT_GT(alpha_sum(canvas), 0);
}

TEST(FadeCanvas, KeepsTheLevelOfEveryAlpha) {
  for (double level : {0.4, 1.0, 1.5, -1.0}) {
    auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(10, 10);
    canvas.set_fill_style_rgba(255, 0, 0, 1);
    canvas.fill_rect(0, 0, 10, 10);
    fade_canvas(canvas, level);
    const int alpha = canvas.read_rgba()[3];
    EXPECT_NEAR(alpha, 255 * std::clamp(level, 0.0, 1.0), 1.5) << level;
  }
}

// A plus sign of 9 × 9 pixels whose centre is its hotspot.
canvas::Image plus_picture() {
  std::vector<std::uint8_t> rgba(9 * 9 * 4, 0);
  for (int i = 0; i < 9; ++i) {
    for (int k : {4 * 9 + i, i * 9 + 4}) {
      rgba[k * 4] = 255;
      rgba[k * 4 + 3] = 255;
    }
  }
  return *canvas::image_from_rgba(9, 9, rgba, false);
}

struct PointerFixture {
  MouseTrack mouse;
  SpriteTable sprites;
  std::vector<CursorEvent> cursor;
  ReplayPointerContext ctx;
  PointerView pointer_view{std::nullopt, 100, 80, 1, false};
  PointerFixture() {
    mouse.samples = {{0, 50, 40}};
    mouse.width = 100;
    mouse.height = 80;
    sprites["plus"] = SpriteBox{0.9, 0.9, 0.5, 0.5, false};
    cursor = {{0, "plus", "os", {}, {}}};
    ctx.view = FrameView{std::nullopt, 100, 80, 1, false, std::nullopt, 100, 80};
    ctx.sprites = &sprites;
    ctx.skin.nominal_height = 20;
    ctx.cursor_events = &cursor;
    ctx.at_secs = 1;
  }
};

TEST(ReplayedPointer, TheSpriteSitsAtItsHotspot) {
  PointerFixture f;
  const canvas::Image plus = plus_picture();
  std::vector<pointer::CursorPlugin> plugins;
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(100, 80);
  const ReplayedPointer p = paint_replayed_pointer(canvas, f.ctx, &f.mouse, plugins);
  EXPECT_EQ(p.kind, "os");
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 40);
  EXPECT_EQ(alpha_sum(canvas), 0);  // the system pointer is the sprite's to draw
  paint_replayed_cursor_sprite(canvas, &plus, f.ctx, f.pointer_view, &f.mouse, plugins);
  const auto rgba = canvas.read_rgba();
  auto at = [&](int x, int y) { return rgba[(std::size_t(y) * 100 + x) * 4 + 3]; };
  EXPECT_GT(at(50, 40), 200);  // the hotspot (the plus's centre) on the pointer
  EXPECT_GT(at(50, 36), 100);
  EXPECT_EQ(at(46, 36), 0);
  expect_fixture(canvas, "pointer_sprite_hotspot");

  // The skin's laser replaces the system pointer: the laser is drawn at the skin's size and
  // the system pointer's picture is not.
  f.ctx.skin.kind = "laser";
  f.ctx.skin.size = 2;
  const ReplayedPointer laser = paint_replayed_pointer(canvas, f.ctx, &f.mouse, plugins);
  EXPECT_EQ(laser.kind, "laser");
  EXPECT_EQ(laser.unit, 2);
  EXPECT_GT(alpha_sum(canvas), 0);
  const auto drawn = canvas.read_rgba();
  paint_replayed_cursor_sprite(canvas, &plus, f.ctx, f.pointer_view, &f.mouse, plugins);
  EXPECT_EQ(canvas.read_rgba(), drawn);

  // Off: neither the chosen pointer nor the system pointer's picture.
  f.ctx.skin.off = true;
  paint_replayed_pointer(canvas, f.ctx, &f.mouse, plugins);
  paint_replayed_cursor_sprite(canvas, &plus, f.ctx, f.pointer_view, &f.mouse, plugins);
  EXPECT_EQ(alpha_sum(canvas), 0);
}

TEST(ReplayedPointer, KindsAndParking) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> kinds = {
      {std::nullopt, "os"}, {"", "os"},
      {"os", "os"},         {"aim", "aim"},
      {"laser", "laser"},   {"arrowhead", "arrowhead"},
      {"sparkle", "aim"},   {"pack/star", "aim"}};  // no such cursor plugin is loaded
  std::vector<pointer::CursorPlugin> plugins;
  for (const auto& [text, style] : kinds) {
    EXPECT_EQ(pointer_kind_style(replay_pointer_kind(text, plugins), plugins), style)
        << text.value_or("-");
  }

  PointerFixture f;
  f.cursor[0].kind = "pack/star";
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(100, 80);
  EXPECT_EQ(paint_replayed_pointer(canvas, f.ctx, &f.mouse, plugins).kind, "aim");
  EXPECT_GT(alpha_sum(canvas), 0);
  EXPECT_FALSE(system_pointer_shown(f.ctx.skin, &f.cursor, 1, plugins));

  // Outside the cropped frame: parked, nothing drawn.
  f.ctx.view.crop = CropRect{0.6, 0, 0.4, 1};
  const ReplayedPointer parked = paint_replayed_pointer(canvas, f.ctx, &f.mouse, plugins);
  EXPECT_EQ(parked.x, -10000);
  EXPECT_EQ(alpha_sum(canvas), 0);
  EXPECT_EQ(paint_replayed_pointer(canvas, f.ctx, nullptr, plugins).x, -10000);
}

// The pointer's kind and its press marks come from what was recorded at the frame's time: a
// click at 1 s (released at 1.1 s), the recording switching to the laser from 2 s to 4 s.
TEST(ReplayedPointer, KindAndMarksFollowTheHistory) {
  PointerFixture f;
  PointerHistory history;
  history.push({{}, {}, {}, "down", {}, "primary", 1.0, 50, 40});
  history.push({{}, {}, {}, "up", {}, "primary", 1.1, 50, 40});
  f.cursor = {{0, "plus", "os", {}, {}}, {2, "plus", "laser", {}, {}}, {4, "plus", "os", {}, {}}};
  f.ctx.history = &history;
  std::vector<pointer::CursorPlugin> plugins;
  struct Case {
    const char* name;
    double t;
    bool off = false;
    bool framed = false;
    const char* kind;
    bool painted;
  };
  const std::vector<Case> cases = {
      {"before the click", 0.5, false, false, "os", false},
      {"during the click", 1.05, false, false, "os", true},
      {"the click with the pointer off", 1.05, true, false, "os", true},
      {"the click in a framed frame: its marks without the pointer", 1.05, false, true, "os", true},
      {"the recorded laser", 3, false, false, "laser", true},
      {"the recorded laser with the pointer off", 3, true, false, "os", false},
      {"the laser framed", 3, false, true, "laser", false},
      {"after the laser", 5, false, false, "os", false},
  };
  for (const auto& c : cases) {
    f.ctx.at_secs = c.t;
    f.ctx.skin.off = c.off;
    f.ctx.framed = c.framed;
    auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(100, 80);
    const ReplayedPointer p = paint_replayed_pointer(canvas, f.ctx, &f.mouse, plugins);
    EXPECT_EQ(p.kind, c.kind) << c.name;
    EXPECT_EQ(p.x, 50) << c.name;
    EXPECT_EQ(alpha_sum(canvas) > 0, c.painted) << c.name;
    if (c.painted) {
      // Marks and pointer lie around the pointer.
      const Box b = painted_box(canvas);
      EXPECT_GE(b.left, 50 - 40) << c.name;
      EXPECT_LE(b.right, 50 + 40) << c.name;
      EXPECT_NEAR((b.top + b.bottom) / 2.0, 40, 1.5) << c.name;
    }
  }

  // The marks keep clear of the system pointer's picture: the plus is 0.9 × 20 points wide,
  // hotspot in the middle, so the first mark lies at least 13 pixels out.
  f.ctx.at_secs = 1.05;
  f.ctx.skin.off = false;
  f.ctx.framed = false;
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(100, 80);
  paint_replayed_pointer(canvas, f.ctx, &f.mouse, plugins);
  const auto rgba = canvas.read_rgba();
  EXPECT_EQ(rgba[(std::size_t(40) * 100 + 50) * 4 + 3], 0);
}

TEST(CursorSprite, BoxAndFactor) {
  PointerSkin skin;
  skin.nominal_height = 20;
  skin.size = 3;
  SpriteTable sprites{{"captured", {1, 1, 0, 0, true}}, {"drawn", {1, 1, 0, 0, false}}};
  std::vector<CursorEvent> events = {
      {1, "captured", "os", {}, 1.5}, {2, "drawn", "os", {}, 1.5}, {3, "unknown", "os", {}, {}}};
  struct Case {
    double t;
    std::optional<std::string> key;
    double factor;
  };
  const std::vector<Case> cases = {{0.5, std::nullopt, 60},  // no event, no default: size × nominal
                                   {1, "captured", 2 * 20 * 1.5},
                                   {2, "drawn", 60},
                                   {3, std::nullopt, 60}};
  for (const auto& c : cases) {
    const SpriteAt at = cursor_sprite_at(skin, &sprites, &events, c.t);
    EXPECT_EQ(at.key, c.key) << c.t;
    EXPECT_DOUBLE_EQ(at.factor, c.factor) << c.t;
  }
  skin.default_sprite = SpriteBox{0.5, 0.8, 0.1, 0.1, false};
  EXPECT_TRUE(cursor_sprite_at(skin, &sprites, &events, 3).box);
}

}  // namespace
}  // namespace orvane::recording
