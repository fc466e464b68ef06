#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orvane/draw/fade_layer.hpp"

namespace orvane::draw {
namespace {

using canvas::Canvas2d;

uint8_t alpha_at(const Canvas2d& c, int x, int y) {
  return c.read_rgba()[(size_t(y) * c.width() + x) * 4 + 3];
}

TEST(FadeLayer, OpacityEasesAndFadesOut) {
  FadeLayer layer;
  layer.target = 1;
  EXPECT_TRUE(layer.tick(1000));  // the first tick only starts the clock
  EXPECT_EQ(layer.opacity, 0);
  layer.tick(2000);  // a long frame counts as 64 ms
  EXPECT_NEAR(layer.opacity, 1 - std::pow(0.0001, 0.064), 1e-12);
  EXPECT_NEAR(layer.opacity, 0.445, 0.001);
  for (int i = 1; i < 40; ++i) layer.tick(2000 + 16.0 * i);
  EXPECT_EQ(layer.opacity, 1);  // snapped once within 0.005
  // Activity holds the animation for 2.4 s after the last movement.
  layer.activity = true;
  EXPECT_TRUE(layer.tick(3000));
  EXPECT_TRUE(layer.tick(5399));
  EXPECT_FALSE(layer.tick(5401));

  const Transform view{1, 0, 0, 1, 0, 0};
  layer.pointer = {100, 100};
  ASSERT_TRUE(layer.paint(view, 1, 400, 300));
  EXPECT_TRUE(layer.has_last_stamp);
  layer.target = 0;
  double now = 5401;
  while (layer.tick(now += 16)) {
  }
  EXPECT_EQ(layer.opacity, 0);
  EXPECT_FALSE(layer.has_last_stamp);
  for (const auto& g : layer.generations) EXPECT_FALSE(g);
  EXPECT_EQ(alpha_at(*layer.canvas, 100, 100), 0);
  EXPECT_FALSE(layer.paint(view, 1, 400, 300));  // faded: nothing to paint
}

TEST(FadeLayer, StampsMarkTheTrailAndOldOnesAreWiped) {
  FadeLayer layer;
  layer.opacity = layer.target = 1;
  const Transform view{2, 0, 0, 2, 10, 20};
  layer.pointer = {50, 40};  // view (110, 100)
  auto p = layer.paint(view, 1, 400, 300);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->step, 64);
  EXPECT_EQ(p->origin, (Vec2{10, 20}));
  EXPECT_EQ(p->min, (Vec2{0, 0}));  // 110 − 142, clamped to the view
  EXPECT_EQ(p->max, (Vec2{252, 242}));
  EXPECT_GT(alpha_at(*layer.canvas, 110, 100), 100);
  EXPECT_EQ(alpha_at(*layer.canvas, 390, 290), 0);

  // A long jump stamps along the way; the dirty area covers the whole path.
  layer.pointer = {175, 40};  // view (360, 100)
  p = layer.paint(view, 1, 400, 300);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->max.x, 400);
  EXPECT_GT(alpha_at(*layer.canvas, 235, 100), 100);

  // The fourth generation sweep without stamps wipes the trail, even where ink is left.
  double now = 1;
  layer.tick(now);
  for (int i = 0; i < 3; ++i) layer.tick(now += 600);
  EXPECT_GT(alpha_at(*layer.canvas, 235, 100), 0);
  layer.tick(now += 600);
  EXPECT_EQ(alpha_at(*layer.canvas, 235, 100), 0);
  EXPECT_EQ(alpha_at(*layer.canvas, 110, 100), 0);
}

// A shown layer animates past its hold until the sweeps have wiped its last stamps, however
// the hold and the sweeps fall: the trail of a pointer that stopped moving, and the grid
// around it at rest, go.
TEST(FadeLayer, TheLastStampsAreWipedBeforeTheAnimationEnds) {
  const Transform view{1, 0, 0, 1, 0, 0};
  for (double moved : {1.0, 150.0, 301.0, 450.0, 599.0}) {
    FadeLayer layer;
    layer.opacity = layer.target = 1;
    double now = 1;
    layer.tick(now);
    // The pointer crosses to (300, 100), stamping as it goes, then stops `moved` ms into a
    // sweep period.
    for (double x = 20; x <= 300; x += 20) {
      layer.pointer = {x, 100};
      layer.activity = true;
      layer.tick(now += 16);
      ASSERT_TRUE(layer.paint(view, 1, 400, 300));
    }
    layer.tick(now += moved);
    int ticks = 0;
    while (layer.tick(now += 16)) {
      ASSERT_TRUE(layer.paint(view, 1, 400, 300));
      ASSERT_LT(++ticks, 1000) << moved;
    }
    for (const auto& g : layer.generations) EXPECT_FALSE(g) << moved;
    EXPECT_EQ(alpha_at(*layer.canvas, 300, 100), 0) << moved;
    EXPECT_EQ(alpha_at(*layer.canvas, 200, 100), 0) << moved;
  }
}

// Ticks that pause (the grid at rest, or hidden while drawing is off) do not keep a trail
// older than the sweeps allow: the first tick after the pause makes the sweeps it missed, so
// the trail does not show again, faint, when the grid is painted next (after a compositing
// manager came, which shows what the opaque grid left out), and a pointer that then jumps
// (moved while drawing was off, or by a remote hand) is not given a path from where it
// rested. A short pause keeps the fresh stamps and the path.
TEST(FadeLayer, SweepsMissedWhileTicksPausedAreMadeAtTheNextTick) {
  const Transform view{1, 0, 0, 1, 0, 0};
  struct Case {
    double pause;
    bool kept;
  };
  for (const Case c : {Case{650, true}, Case{1900, true}, Case{2500, false}, Case{30000, false}}) {
    FadeLayer layer;
    layer.opacity = layer.target = 1;
    double now = 1;
    layer.tick(now);
    layer.pointer = {200, 100};
    layer.activity = true;
    layer.tick(now += 16);
    ASSERT_TRUE(layer.paint(view, 1, 900, 300));
    ASSERT_GT(alpha_at(*layer.canvas, 200, 100), 0);
    layer.tick(now += c.pause);
    EXPECT_EQ(alpha_at(*layer.canvas, 200, 100) > 0, c.kept) << c.pause;
    EXPECT_EQ(std::any_of(layer.generations.begin(), layer.generations.end(),
                          [](const auto& g) { return g.has_value(); }),
              c.kept)
        << c.pause;
    // The pointer goes on with a jump: along a trail still there the jump is stamped, but
    // once the trail is gone the new one starts where the pointer is.
    layer.pointer = {760, 100};
    layer.activity = true;
    layer.tick(now += 16);
    ASSERT_TRUE(layer.paint(view, 1, 900, 300)) << c.pause;
    EXPECT_GT(alpha_at(*layer.canvas, 760, 100), 0) << c.pause;
    EXPECT_EQ(alpha_at(*layer.canvas, 480, 100) > 0, c.kept) << c.pause;
  }
}

TEST(FadeLayer, SmallRegionsGetAFinerFainterGrid) {
  FadeLayer layer;
  layer.opacity = layer.target = 1;
  layer.set_region(ViewRect{50, 60, 100, 100});
  layer.pointer = {25, 25};  // view (100, 100)
  auto p = layer.paint({4, 0, 0, 4, 0, 0}, 1, 400, 300);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->step, 32);
  EXPECT_EQ(p->minor_alpha, 0.16);
  EXPECT_EQ(p->major_alpha, 0.42);
  EXPECT_EQ(p->halo_alpha, 0.06);
  EXPECT_EQ(p->origin, (Vec2{50, 60}));
  EXPECT_EQ(p->min, (Vec2{50, 60}));
  EXPECT_EQ(p->max, (Vec2{150, 160}));
  layer.set_region(ViewRect{0, 0, 0, 10});
  EXPECT_FALSE(layer.region);
}

TEST(FadeLayer, CompositeMasksTheGridWithTheTrail) {
  FadeLayer layer;
  layer.opacity = layer.target = 1;
  layer.pointer = {200, 150};
  const auto p = layer.paint({1, 0, 0, 1, 0, 0}, 1, 400, 300);
  ASSERT_TRUE(p);
  Canvas2d out = Canvas2d::new_raster_canvas_rgba(400, 300);
  layer.composite(out, 1, *p, 0, 0, 400, 300);
  const auto px = out.read_rgba();
  auto at = [&](int x, int y) { return &px[(size_t(y) * 400 + x) * 4]; };
  // A major line every 4 × 32 units from the view origin: x = 128 and 256 near the pointer.
  EXPECT_GT(at(256, 150)[3], 100);
  EXPECT_NEAR(at(256, 150)[0], 131, 30);
  EXPECT_GT(at(224, 150)[3], 20);  // a minor line, fainter
  EXPECT_LT(at(224, 150)[3], at(256, 150)[3]);
  EXPECT_EQ(at(240, 140)[3], 0);  // between lines
  EXPECT_EQ(at(384, 20)[3], 0);   // on a line, but away from the trail

  // A rectangle of width 0 clears nothing and draws nothing.
  Canvas2d kept = Canvas2d::new_raster_canvas_rgba(10, 10);
  kept.set_fill_style("#123456");
  kept.fill_rect(0, 0, 10, 10);
  layer.composite(kept, 1, *p, 0, 0, 0, 10);
  EXPECT_EQ(alpha_at(kept, 5, 5), 255);

  EXPECT_EQ(FadeLayer::device_size(ViewRect{0, 0, 10.4, 3}, 1.5),
            (std::pair<int32_t, int32_t>{16, 5}));
  EXPECT_EQ(FadeLayer::device_size(ViewRect{0, 0, NAN, -3}, 1),
            (std::pair<int32_t, int32_t>{0, 0}));
}

}  // namespace
}  // namespace orvane::draw
