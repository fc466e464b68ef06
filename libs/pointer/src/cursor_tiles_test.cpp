// The pointer painter: regions, rectangles and the redraw test for built-in kinds and the
// fixture cursor plugins, the history it keeps, values, tiles and sprites.
#include <gtest/gtest.h>

#include <array>

#include "orvane/plugin_api/manifest.hpp"
#include "orvane/pointer/cursor_tiles.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::pointer {
namespace {

std::vector<CursorPlugin> fixture_cursors() {
  const auto root = std::filesystem::path(ORVANE_POINTER_TESTDATA) / "plugins";
  return load_pointer_plugins(plugin_api::discover_cursor_plugins({{root, 0}}, {}));
}

PointerEvent tev(double at, std::string kind, double x, double y,
                 std::optional<std::string> button = std::nullopt) {
  PointerEvent e;
  e.at_secs = at;
  e.kind = std::move(kind);
  e.x = x;
  e.y = y;
  e.button = std::move(button);
  return e;
}

TEST(CursorTiles, TheAimRegionAroundAStillPointer) {
  CursorTiles tiles;
  tiles.kind = "aim";
  PointerHistory h;
  const DirtyRegion r = tiles.dirty_region(h, {100, 100}, 5, 2, 4000, 4000);
  EXPECT_EQ(r.origin.x, 26);
  EXPECT_EQ(r.origin.y, 26);
  EXPECT_EQ(r.width_px, 320);
  EXPECT_EQ(r.height_px, 320);
  EXPECT_EQ(r.size.x, 160);
  // Near the left and top edges the origin stops at 0; at the right edge the region ends
  // there, never narrower than 64 pixels.
  const DirtyRegion edge = tiles.dirty_region(h, {10, 20}, 5, 1, 4000, 4000);
  EXPECT_EQ(edge.origin.x, 0);
  EXPECT_EQ(edge.origin.y, 0);
  const DirtyRegion right = tiles.dirty_region(h, {1000, 500}, 5, 1, 1000, 4000);
  EXPECT_EQ(right.origin.x, 926);
  EXPECT_EQ(right.width_px, 128);
  const DirtyRegion past = tiles.dirty_region(h, {1200, 500}, 5, 1, 1000, 4000);
  EXPECT_EQ(past.width_px, 64);
}

TEST(CursorTiles, SpansReachesAndStyleTexts) {
  CursorTiles tiles;
  tiles.set_plugins(fixture_cursors());
  struct Case {
    const char* style;
    PointerKind::Kind kind;
    double keep, reach;
  } cases[] = {
      {"os", PointerKind::os, 1.12, 74},
      {"aim", PointerKind::aim, 1.12, 74},
      {"laser", PointerKind::laser, 1.12, 74},
      {"arrowhead", PointerKind::arrowhead, 1.12, 76.6},
      {"fixture/missing", PointerKind::aim, 1.12, 74},
      {"Aim", PointerKind::aim, 1.12, 74},
      {"fixture/counter", PointerKind::plugin, 1.4, 74},
      {"fixture/comet", PointerKind::plugin, 1.4, 2 * 13 * (2 * std::hypot(10, 10) / 20) + 48},
  };
  for (const auto& c : cases) {
    tiles.kind = c.style;
    EXPECT_EQ(tiles.current_kind().kind, c.kind) << c.style;
    EXPECT_NEAR(tiles.keep(), c.keep, 1e-9) << c.style;
    EXPECT_NEAR(tiles.reach(), c.reach, 1e-9) << c.style;
  }
  tiles.kind = "fixture/wgsl-disc";
  EXPECT_TRUE(tiles.wants_backdrop());
  tiles.kind = "fixture/disc";
  EXPECT_FALSE(tiles.wants_backdrop());
}

TEST(CursorTiles, DrawingTrimsTheHistoryToTheKindsSpanAndCapsIt) {
  CursorTiles tiles;
  tiles.kind = "aim";
  PointerHistory h;
  for (int i = 0; i < 300; ++i) h.push(tev(i * 0.01, "move", i, 0));
  auto canvas = canvas::Canvas2d::new_raster_canvas_bgra(64, 64);
  tiles.draw_into(canvas, h, {0, 0}, {10, 10}, 2.99, 1, std::nullopt);
  EXPECT_NEAR(h.events().front().at_secs, 1.87, 1e-9);
  // A history longer than the live cap keeps its newest events only.
  PointerHistory big;
  for (std::size_t i = 0; i < kMaxLiveEvents + 10; ++i) big.push(tev(1, "move", double(i), 0));
  tiles.draw_into(canvas, big, {0, 0}, {10, 10}, 1, 1, std::nullopt);
  EXPECT_EQ(big.events().size(), kMaxLiveEvents);
  EXPECT_EQ(big.events().front().x, 10);
}

TEST(CursorTiles, PointerRectsStayOnTheDisplayAndWithin4096) {
  CursorTiles tiles;
  tiles.set_plugins(fixture_cursors());
  PointerHistory h;
  const std::array<double, 4> display{0, 0, 1920, 1080};
  tiles.kind = "aim";
  auto r = tiles.pointer_rect(h, {200, 200}, 1, 1, display);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PixelRect{126, 126, 192, 192}));
  EXPECT_FALSE(tiles.pointer_rect(h, {200, 200}, 1, 0, display));
  EXPECT_FALSE(tiles.pointer_rect(h, {5000, 200}, 1, 1, display));
  tiles.kind = "fixture/disc";
  r = tiles.pointer_rect(h, {100, 100}, 1, 2, display);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PixelRect{76, 76, 48, 48}));
  // A declared box of 200,000 points never makes more than 4096 pixels a side.
  tiles.kind = "hostile/huge";
  const std::array<double, 4> wide{0, 0, 100000, 100000};
  r = tiles.pointer_rect(h, {50000, 50000}, 1, 1, wide);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 4096);
  EXPECT_EQ(r->height, 4096);
  const DirtyRegion d = tiles.dirty_region(h, {50000, 50000}, 1, 1, 100000, 100000);
  EXPECT_EQ(d.width_px, 4096);
  EXPECT_LE(d.origin.x, 50000);
  EXPECT_GE(d.origin.x + d.size.x, 50000);
  const PointerTile sprite = tiles.render_sprite({500, 500}, 1, 1, 0, 1, std::nullopt);
  EXPECT_EQ(sprite.width, 4096);
  EXPECT_EQ(sprite.pixels.size(), std::size_t(4096) * 4096 * 4);
}

TEST(CursorTiles, NeedsRedrawTable) {
  CursorTiles tiles;
  tiles.set_plugins(fixture_cursors());
  PointerHistory moved;
  moved.push(tev(1.0, "move", 10, 10));
  PointerHistory held;
  held.push(tev(1.0, "down", 10, 10, "primary"));
  PointerHistory empty;
  struct Case {
    const char* style;
    const PointerHistory* history;
    bool on_display;
    double t;
    bool expected;
  } cases[] = {
      {"aim", &moved, true, 1.1, false},
      {"os", &moved, true, 1.1, false},
      {"aim", &held, true, 5.0, true},    // a held button keeps its mark
      {"aim", &held, false, 5.0, false},  // not on this display
      {"fixture/disc", &moved, true, 1.5, true},
      {"fixture/disc", &moved, true, 1.7, false},
      {"fixture/counter", &empty, true, 9.0, true},  // animated
      {"laser", &held, true, 1.3, true},
      {"arrowhead", &moved, true, 1.3, true},
      {"arrowhead", &moved, true, 1.7, false},
  };
  for (const auto& c : cases) {
    tiles.kind = c.style;
    const std::optional<Point2> p =
        c.on_display ? std::optional<Point2>(Point2{10, 10}) : std::nullopt;
    EXPECT_EQ(tiles.needs_redraw(*c.history, p, c.t), c.expected) << c.style << " at " << c.t;
  }
}

TEST(CursorTiles, ValuesAreSplitByCursorKey) {
  CursorTiles tiles;
  tiles.set_plugins(fixture_cursors());
  tiles.set_values({{"fixture/disc", {{"color", "#0000ff"}}}, {"fixture/comet", 3}});
  EXPECT_EQ(tiles.plugins()[0].values, (json::Value{{"color", "#0000ff"}}));
  EXPECT_EQ(tiles.plugins()[1].values, json::Value::object());
  tiles.set_values(json::Value::array({1, 2}));
  EXPECT_EQ(tiles.plugins()[0].values, json::Value::object());
  // Values survive a reload of the plugins.
  tiles.set_values({{"fixture/disc", {{"radius", 3}}}});
  tiles.set_plugins(fixture_cursors());
  EXPECT_EQ(tiles.plugins()[0].values, (json::Value{{"radius", 3}}));
}

TEST(CursorTiles, TilesAndSpritesHoldThePointer) {
  CursorTiles tiles;
  tiles.set_plugins(fixture_cursors());
  tiles.kind = "fixture/disc";
  PointerHistory h;
  h.push(tev(1, "move", 50, 50));
  const PointerTile t = tiles.render_tile(h, {80, 80, 40, 40}, {100, 100}, 1, 2, 1, std::nullopt);
  EXPECT_EQ(t.left, 80);
  EXPECT_EQ(t.width, 40);
  const std::size_t centre = (std::size_t(20) * 40 + 20) * 4;
  EXPECT_EQ(t.pixels[centre], 0x20);
  EXPECT_EQ(t.pixels[centre + 1], 0xc0);
  EXPECT_EQ(t.pixels[centre + 3], 255);
  const PointerTile s = tiles.render_sprite({100.5, 100.5}, 1, 1, 0, 1, std::nullopt);
  EXPECT_EQ(s.width, s.height);
  const std::size_t mid =
      (std::size_t(100 - s.top) * std::size_t(s.width) + std::size_t(100 - s.left)) * 4;
  EXPECT_EQ(s.pixels[mid + 3], 255);
  // A stopped plugin draws as aim with the built-in span.
  tiles.kind = "hostile/throw";
  auto canvas = canvas::Canvas2d::new_raster_canvas_bgra(64, 64);
  tiles.draw_into(canvas, h, {0, 0}, {32, 32}, 1, 1, std::nullopt);
  EXPECT_EQ(tiles.current_kind().kind, PointerKind::aim);
  EXPECT_NEAR(tiles.keep(), 1.12, 1e-9);
}

// An animated cursor's sprite is drawn at the time it is asked for, not at a frozen one.
TEST(CursorTiles, ASpriteIsDrawnAtItsTime) {
  CursorTiles tiles;
  const auto root = std::filesystem::path(ORVANE_POINTER_TESTDATA) / "timed";
  tiles.set_plugins(load_pointer_plugins(plugin_api::discover_cursor_plugins({{root, 0}}, {})));
  tiles.kind = "timed/clock";
  struct Case {
    double time;
    std::array<std::uint8_t, 3> rgb;
  };
  for (const Case& c : {Case{0.5, {255, 0, 0}}, Case{2.0, {0, 0, 255}}}) {
    const PointerTile s = tiles.render_sprite({100, 100}, 1, 1, c.time, 1, std::nullopt);
    const std::size_t mid =
        (std::size_t(100 - s.top) * std::size_t(s.width) + std::size_t(100 - s.left)) * 4;
    ASSERT_LT(mid + 3, s.pixels.size());
    EXPECT_EQ(s.pixels[mid + 3], 255) << c.time;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.pixels[mid + i], c.rgb[i]) << c.time << " " << i;
  }
}

TEST(CursorTiles, CanvasForSizeReusesAnEqualCanvas) {
  auto a = canvas::Canvas2d::new_raster_canvas_bgra(64, 64);
  a.set_fill_style("#ff0000");
  a.fill_rect(0, 0, 1, 1);
  auto b = canvas_for_size(std::move(a), 64, 64);
  EXPECT_EQ(b.read_rgba()[3], 255);
  auto c = canvas_for_size(std::move(b), 128, 64);
  EXPECT_EQ(c.width(), 128);
  EXPECT_EQ(c.read_rgba()[3], 0);
}

}  // namespace
}  // namespace orvane::pointer
