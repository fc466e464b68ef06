#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "orvane/draw/outline.hpp"

namespace orvane::draw {
namespace {

using Cuts = std::vector<std::array<double, 2>>;
using Intervals = std::vector<Interval>;

TEST(OutlineCuts, MergeAndVisible) {
  struct Case {
    Cuts cuts;
    Intervals merged;
    Intervals visible;
  };
  const Case cases[] = {
      {{}, {}, {{0, 1}}},
      {{{0.2, 0.4}}, {{0.2, 0.4}}, {{0, 0.2}, {0.4, 1}}},
      {{{0.4, 0.2}}, {{0.2, 0.4}}, {{0, 0.2}, {0.4, 1}}},
      {{{-1, 0.3}, {0.25, 0.5}}, {{0, 0.5}}, {{0.5, 1}}},
      {{{0.5, 0.5000005}}, {}, {{0, 1}}},
      {{{0, 1}}, {{0, 1}}, {}},
      {{{0.3, 0.4}, {0.4000005, 0.6}}, {{0.3, 0.6}}, {{0, 0.3}, {0.6, 1}}},
      {{{0.7, 0.9}, {0.1, 0.2}, {0.15, 0.3}},
       {{0.1, 0.3}, {0.7, 0.9}},
       {{0, 0.1}, {0.3, 0.7}, {0.9, 1}}},
      {{{0.9999995, 2}}, {}, {{0, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_cuts(c.cuts), c.merged);
    EXPECT_EQ(visible_intervals(c.cuts), c.visible);
  }
}

TEST(OutlineCuts, ShapeOutlines) {
  Shape rect;
  rect.type = ShapeType::rect;
  rect.geometry.w = 100;
  rect.geometry.h = 10;
  rect.transform = {1, 0, 0, 1, 5, 5};
  auto r = outline_of_shape(rect);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->points.size(), 5u);
  const Point corner = point_at(*r, 0.5);
  EXPECT_DOUBLE_EQ(corner.x, 105);
  EXPECT_DOUBLE_EQ(corner.y, 15);
  const Point mid_top = point_at(*r, 0.125);
  EXPECT_DOUBLE_EQ(mid_top.x, 55);

  Shape ellipse = rect;
  ellipse.type = ShapeType::ellipse;
  ellipse.transform = kIdentity;
  ellipse.geometry.w = -20;  // a negative size still has a positive radius
  ellipse.geometry.h = 10;
  auto e = outline_of_shape(ellipse);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->points.size(), 129u);
  EXPECT_NEAR(e->points[0].x, 0, 1e-9);  // w/2 + |w|/2
  EXPECT_NEAR(e->points[0].y, 5, 1e-9);
  EXPECT_NEAR(e->points[32].y, 10, 1e-9);  // a quarter on: the bottom, screen-clockwise
  EXPECT_EQ(e->params[64], 0.5);

  Shape arrow;
  arrow.type = ShapeType::arrow;
  arrow.geometry.a = Point{3, 3, {}, {}};
  EXPECT_FALSE(outline_of_shape(arrow));
  arrow.geometry.b = Point{3, 3, {}, {}};
  auto zero = outline_of_shape(arrow);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->params, (std::vector<double>{0, 1}));

  Shape text;
  text.type = ShapeType::text;
  EXPECT_FALSE(outline_of_shape(text));
}

TEST(OutlineCuts, SegmentsAndSubOutlines) {
  const Point a{0, 0, 0.2, 0}, b{100, 0, 0.6, 50};
  const OutlinePath straight = outline_with_params(a, b, std::nullopt);
  const auto piece = sub_outline(straight, 0.1, 0.3);
  ASSERT_EQ(piece.size(), 2u);
  EXPECT_DOUBLE_EQ(piece[0].x, 10);
  EXPECT_DOUBLE_EQ(piece[1].x, 30);
  EXPECT_DOUBLE_EQ(*piece[0].p, 0.24);  // pressure and time interpolate when both ends have them
  EXPECT_DOUBLE_EQ(*piece[1].t, 15);

  // A bend with u 0 is straight.
  EXPECT_EQ(flatten_segment(a, b, SegmentCurve{0.5, 0}).size(), 2u);

  const OutlinePath bent = outline_with_params(a, b, SegmentCurve{0.5, 0.25});
  ASSERT_EQ(bent.points.size(), 25u);
  EXPECT_EQ(bent.params.front(), 0);
  EXPECT_EQ(bent.params.back(), 1);
  EXPECT_TRUE(std::is_sorted(bent.params.begin(), bent.params.end()));
  // The curve passes through the handle (50, 25) at its middle.
  EXPECT_NEAR(bent.points[12].x, 50, 1e-9);
  EXPECT_NEAR(bent.points[12].y, 25, 1e-9);
  EXPECT_FALSE(bent.points[12].p);
  // Parameters follow arc length: the middle point lies halfway along by symmetry.
  EXPECT_NEAR(bent.params[12], 0.5, 1e-9);

  const OutlinePath empty;
  EXPECT_EQ(point_at(empty, 0.5), Point{});
  EXPECT_EQ(point_at(straight, -1).x, 0);
  EXPECT_EQ(point_at(straight, 2).x, 100);
}

}  // namespace
}  // namespace orvane::draw
