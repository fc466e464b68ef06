#include "orvane/pointer/pointer_kinds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvane::pointer {
namespace {

constexpr double kResting = -0.3141592653589793;

PointerEvent kev(double at, std::string kind, double x = 0, double y = 0,
                 std::optional<std::string> button = std::nullopt) {
  PointerEvent e;
  e.at_secs = at;
  e.kind = std::move(kind);
  e.x = x;
  e.y = y;
  e.button = std::move(button);
  return e;
}

TEST(PointerKind, StyleTextsReadExactly) {
  const CursorKey cursors[] = {{"fixture/disc", false}, {"fixture/broken", true}};
  struct Case {
    std::string_view text;
    PointerKind want;
  };
  const Case cases[] = {
      {"os", {PointerKind::os}},
      {"aim", {PointerKind::aim}},
      {"laser", {PointerKind::laser}},
      {"arrowhead", {PointerKind::arrowhead}},
      {"Laser", {PointerKind::aim}},
      {"", {PointerKind::aim}},
      {"fixture/disc", {PointerKind::plugin, 0}},
      {"fixture/broken", {PointerKind::aim}},  // stopped after a fault
      {"fixture/missing", {PointerKind::aim}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pointer_kind(c.text, cursors), c.want) << c.text;
}

// The heading of a pointer moving along x at `speed` points per second for 1 s, unit 2.
double heading_moving(double speed, double dir_x = 1, double dir_y = 0) {
  PointerHistory h;
  for (int i = 0; i <= 100; ++i) {
    const double t = i * 0.01;
    h.push(kev(t, "move", dir_x * speed * t, dir_y * speed * t));
  }
  PointerFrame f{h};
  f.at_secs = 1.0;
  f.unit = 2;
  f.scale = {2, 2};
  return arrowhead_heading(f);
}

TEST(PointerKind, ArrowheadRestsWhenSlowAndFollowsFastMotion) {
  PointerHistory empty;
  PointerFrame still{empty};
  EXPECT_DOUBLE_EQ(arrowhead_heading(still), kResting);
  EXPECT_NEAR(heading_moving(0), kResting, 1e-12);
  EXPECT_NEAR(heading_moving(240), kResting, 1e-12);
  // Above 1500 points per second the tip points along the motion: right is +90°.
  EXPECT_NEAR(heading_moving(2000), std::numbers::pi / 2, 0.05);
  EXPECT_NEAR(wrap_angle(heading_moving(2000, 0, 1) - std::numbers::pi), 0, 0.05);
  const double mid = heading_moving(700);
  EXPECT_GT(mid, kResting + 0.1);
  EXPECT_LT(mid, std::numbers::pi / 2 - 0.1);
  // unit 0: resting whatever the motion.
  PointerHistory h;
  h.push(kev(0, "move"));
  h.push(kev(1, "move", 5000, 0));
  PointerFrame f{h};
  f.at_secs = 1;
  f.unit = 0;
  EXPECT_DOUBLE_EQ(arrowhead_heading(f), kResting);
}

TEST(PointerKind, WingsSpreadWhileHeldAndFoldAfterRelease) {
  PointerHistory h;
  h.push(kev(1.0, "down", 0, 0, "primary"));
  h.push(kev(1.5, "up", 0, 0, "primary"));
  h.push(kev(3.0, "down", 0, 0, "middle"));
  h.push(kev(5.0, "down", 0, 0, "secondary"));
  struct Case {
    double t, left, right;
  };
  const Case cases[] = {
      {0.9, 0, 0},       {1.0, 0, 0},
      {1.045, 0.75, 0},  // halfway through 0.09 s: ease(0.5)
      {1.09, 1, 0},      {1.4, 1, 0},
      {1.5, 1, 0},                             // the release starts folding
      {1.61, 0.25, 0},                         // halfway: 1 − ease(0.5)
      {1.72, 0, 0},      {3.045, 0.75, 0.75},  // a middle click spreads both
      {3.2, 0.25, 0.25}, {3.31, 0, 0},
      {5.2, 0, 1},
  };
  for (const auto& c : cases) {
    const auto [l, r] = arrowhead_wings(h, c.t);
    EXPECT_NEAR(l, c.left, 1e-9) << c.t;
    EXPECT_NEAR(r, c.right, 1e-9) << c.t;
  }
}

TEST(PointerKind, AnimatingTests) {
  PointerHistory h;
  h.push(kev(1.0, "move"));
  h.push(kev(2.0, "down", 0, 0, "primary"));
  h.push(kev(2.05, "up", 0, 0, "primary"));
  struct Case {
    PointerKind::Kind kind;
    double t;
    bool want;
  };
  const Case cases[] = {
      {PointerKind::os, 2.0, false},
      {PointerKind::aim, 2.0, false},
      {PointerKind::laser, 1.5, false},
      {PointerKind::laser, 2.6, true},
      {PointerKind::laser, 2.65, false},
      {PointerKind::arrowhead, 1.5, true},  // last event 0.5 s old
      {PointerKind::arrowhead, 1.6, false},
      {PointerKind::arrowhead, 2.7, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(builtin_animating({c.kind}, h, c.t), c.want) << c.kind << " at " << c.t;
  }
  PointerHistory held;
  held.push(kev(1.0, "down", 0, 0, "primary"));
  EXPECT_TRUE(builtin_animating({PointerKind::arrowhead}, held, 1.5));   // pushed 0.5 s ago
  EXPECT_FALSE(builtin_animating({PointerKind::arrowhead}, held, 1.6));  // held long, still
  EXPECT_TRUE(builtin_animating({PointerKind::laser}, held, 9));
}

// The painted alpha at (x, y) of a 64×64 RGBA canvas.
int alpha_at(const canvas::Canvas2d& c, int x, int y) {
  const auto px = c.read_rgba();
  return px[(std::size_t(y) * std::size_t(c.width()) + std::size_t(x)) * 4 + 3];
}

TEST(PointerKind, PaintingEdgeCases) {
  PointerHistory h;
  h.push(kev(1.0, "down", 32, 32, "primary"));
  auto frame = [&](double alpha) {
    PointerFrame f{h};
    f.at_secs = 1.1;
    f.at = {32, 32};
    f.origin = {32, 32};
    f.alpha = alpha;
    return f;
  };
  for (auto kind :
       {PointerKind::os, PointerKind::aim, PointerKind::laser, PointerKind::arrowhead}) {
    auto c = canvas::Canvas2d::new_raster_canvas_rgba(64, 64);
    paint_builtin_pointer({kind}, c, frame(0.01));
    bool any = false;
    const auto px = c.read_rgba();
    for (std::size_t i = 3; i < px.size(); i += 4) any = any || px[i] != 0;
    EXPECT_FALSE(any) << "alpha 0.01, kind " << kind;
    auto full = canvas::Canvas2d::new_raster_canvas_rgba(64, 64);
    paint_builtin_pointer({kind}, full, frame(1));
    // Inside the dot, or inside the arrowhead glyph below its tip (turned by −18°).
    const bool inside =
        kind == PointerKind::arrowhead ? alpha_at(full, 36, 44) != 0 : alpha_at(full, 33, 33) != 0;
    EXPECT_EQ(inside, kind != PointerKind::os) << kind;
    EXPECT_EQ(full.save_depth(), 0u);
  }
}

TEST(PointerKind, LaserRingsOnlyForShortClicks) {
  // A click held 0.2 s draws a ring around its up growing from 5 to 14 points over 0.34 s;
  // one held 0.3 s draws none. Both draw the same trail, so the ring is their difference.
  auto ring_alpha = [](double held, double since, double radius) {
    PointerHistory h;
    h.push(kev(1.0, "down", 0, 0, "primary"));
    h.push(kev(1.0 + held, "up", 0, 0, "primary"));
    h.push(kev(1.0 + held + 0.001, "move", 100, 0));  // the pointer moved away
    PointerFrame f{h};
    f.at_secs = 1.0 + held + since;
    f.at = {400, 64};
    f.origin = {100, 0};
    f.unit = 2;
    f.scale = {2, 2};
    auto c = canvas::Canvas2d::new_raster_canvas_rgba(512, 128);
    paint_builtin_pointer({PointerKind::laser}, c, f);
    return alpha_at(c, 200, int(std::lround(64 - radius * 2)));
  };
  EXPECT_GT(ring_alpha(0.2, 0.002, 5) - ring_alpha(0.3, 0.002, 5), 100);
  EXPECT_GT(ring_alpha(0.2, 0.17, 9.5) - ring_alpha(0.3, 0.17, 9.5), 50);  // half faded
  EXPECT_LT(ring_alpha(0.2, 0.17, 5) - ring_alpha(0.3, 0.17, 5), 10);
  EXPECT_EQ(ring_alpha(0.2, 0.34, 14), ring_alpha(0.3, 0.34, 14));
}

}  // namespace
}  // namespace orvane::pointer
