#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orvane/draw/freehand.hpp"

namespace orvane::draw {
namespace {

StrokeOptions options(double size) {
  StrokeOptions o;
  o.size = size;
  return o;
}

// Winding number test: the point lies inside the closed polygon.
bool inside(const std::vector<Vec2>& poly, Vec2 p) {
  int wn = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
    const double cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y) {
      if (b.y > p.y && cross > 0) ++wn;
    } else if (b.y <= p.y && cross < 0) {
      --wn;
    }
  }
  return wn != 0;
}

// The outline's half width about the line y = 0, where its edges cross the vertical at x.
double half_width_at(const std::vector<Vec2>& poly, double x) {
  double w = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
    if ((a.x - x) * (b.x - x) > 0 || a.x == b.x) continue;
    const double y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    w = std::max(w, std::abs(y));
  }
  return w;
}

TEST(Freehand, NothingToDraw) {
  EXPECT_TRUE(freehand_outline({}, options(8)).empty());
  const InputPoint one[] = {{1, 1, std::nullopt}};
  EXPECT_TRUE(freehand_outline(one, options(0)).empty());
  EXPECT_TRUE(freehand_outline(one, options(-3)).empty());
  EXPECT_TRUE(freehand_outline(one, options(NAN)).empty());
}

TEST(Freehand, CoincidingPointsMakeADot) {
  for (auto [pressure, radius] : {std::pair{std::optional<double>(), 10 * (0.5 - 0.6 * 0.25)},
                                  std::pair{std::optional<double>(1.0), 10 * (0.5 + 0.6 * 0.5)}}) {
    const InputPoint same[] = {{5, 7, pressure}, {5, 7, pressure}, {5, 7, pressure}};
    const auto outline = freehand_outline(same, options(10));
    ASSERT_EQ(outline.size(), 13u);
    for (const Vec2& p : outline) EXPECT_NEAR(std::hypot(p.x - 5, p.y - 7), radius, 1e-9);
  }
}

TEST(Freehand, OnePointIsARoundBlob) {
  const InputPoint one[] = {{100, 100, std::nullopt}};
  const auto outline = freehand_outline(one, options(12));
  ASSERT_GT(outline.size(), 13u);
  double lx = 1e9, hx = -1e9, ly = 1e9, hy = -1e9;
  for (const Vec2& p : outline) {
    lx = std::min(lx, p.x), hx = std::max(hx, p.x), ly = std::min(ly, p.y), hy = std::max(hy, p.y);
  }
  EXPECT_GT(hx - lx, 6);
  EXPECT_LT(hx - lx, 14);
  EXPECT_NEAR(hx - lx, hy - ly, 2);
  EXPECT_TRUE(inside(outline, {100.5, 100.5}));
}

TEST(Freehand, TwoPointsAreFiveEvenlySpaced) {
  const InputPoint two[] = {{0, 0, 0.8}, {40, 0, 0.3}};
  const InputPoint five[] = {{0, 0, 0.8},
                             {10, 0, std::nullopt},
                             {20, 0, std::nullopt},
                             {30, 0, std::nullopt},
                             {40, 0, std::nullopt}};
  const auto a = stroke_points(two, options(4));
  const auto b = stroke_points(five, options(4));
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].point, b[i].point);
    EXPECT_EQ(a[i].pressure, b[i].pressure);
  }
  EXPECT_EQ(a.back().pressure, 0.5);  // the inserted points carry no pressure
  EXPECT_EQ(freehand_outline(two, options(4)), freehand_outline(five, options(4)));
}

TEST(Freehand, ShortStrokesKeepFirstAndLast) {
  const InputPoint pts[] = {{0, 0, std::nullopt},
                            {3, 1, std::nullopt},
                            {6, 2, std::nullopt},
                            {9, 2, std::nullopt},
                            {12, 4, std::nullopt}};
  const auto sp = stroke_points(pts, options(100));
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_EQ(sp[0].point, (Vec2{0, 0}));
  EXPECT_EQ(sp[1].point, (Vec2{12, 4}));  // the last point is taken unchanged
}

TEST(Freehand, OutlineEnclosesTheStroke) {
  std::vector<InputPoint> pts;
  for (int i = 0; i <= 60; ++i) pts.push_back({i * 5.0, 40 * std::sin(i * 0.15), std::nullopt});
  const auto outline = freehand_outline(pts, options(16));
  for (const StrokePoint& p : stroke_points(pts, options(16)))
    EXPECT_TRUE(inside(outline, p.point));
  EXPECT_FALSE(inside(outline, {150, 200}));
}

TEST(Freehand, DoublingBackTurnsRound) {
  std::vector<InputPoint> pts;
  for (int i = 0; i <= 20; ++i) pts.push_back({i * 10.0, 0, std::nullopt});
  for (int i = 19; i >= 0; --i) pts.push_back({i * 10.0, 1, std::nullopt});
  StrokeOptions o = options(20);
  o.simulate_pressure = false;
  const auto outline = freehand_outline(pts, o);
  const auto sp = stroke_points(pts, o);
  double turn = 0;
  for (const StrokePoint& p : sp) turn = std::max(turn, p.point.x);
  double reach = 0;
  for (const Vec2& p : outline) reach = std::max(reach, p.x);
  // The half-turn fan rounds the stroke beyond its turning point by about the radius.
  EXPECT_GT(reach, turn + 5);
  EXPECT_TRUE(inside(outline, {turn - 1, 0.5}));
}

TEST(Freehand, SimulatedPressureThinsFastStrokes) {
  std::vector<InputPoint> slow, fast;
  for (int i = 0; i <= 200; ++i) slow.push_back({i * 2.0, 0, std::nullopt});
  for (int i = 0; i <= 10; ++i) fast.push_back({i * 40.0, 0, std::nullopt});
  const auto s = freehand_outline(slow, options(20));
  const auto f = freehand_outline(fast, options(20));
  EXPECT_LT(half_width_at(f, 200), half_width_at(s, 200) - 1);
  // With real pressure the width follows the pen, whatever the speed.
  std::vector<InputPoint> light = fast, heavy = fast;
  for (auto& p : light) p.pressure = 0.1;
  for (auto& p : heavy) p.pressure = 1.0;
  StrokeOptions real = options(20);
  real.simulate_pressure = false;
  EXPECT_LT(half_width_at(freehand_outline(light, real), 200),
            half_width_at(freehand_outline(heavy, real), 200) - 4);
}

}  // namespace
}  // namespace orvane::draw
