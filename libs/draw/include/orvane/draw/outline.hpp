// Outline cuts: the eraser cuts stretches out of an arrow, a rectangle or an ellipse. Each such
// shape has an outline parametrised from 0 at its start to 1 at its end; a cut list [from, to]
// turns into the intervals that stay visible, and the part of an outline between two
// parameters can be taken out.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

// Points in page coordinates with one non-decreasing parameter per point, 0 first and 1 last.
struct OutlinePath {
  std::vector<Point> points;
  std::vector<double> params;
};

using Interval = std::pair<double, double>;

// None for types other than arrow, rect and ellipse, and for an arrow without both ends.
std::optional<OutlinePath> outline_of_shape(const Shape& shape);
// A, 23 points of the quadratic curve and B when bent; else A and B.
std::vector<Point> flatten_segment(const Point& a, const Point& b,
                                   const std::optional<SegmentCurve>& curve);
// The flattened segment with arc-length parameters.
OutlinePath outline_with_params(const Point& a, const Point& b,
                                const std::optional<SegmentCurve>& curve);
// (0,0) → (w,0) → (w,h) → (0,h) → (0,0), each side a quarter of the parameter range.
OutlinePath rect_outline(double w, double h);
Point point_at(const OutlinePath& path, double s);
std::vector<Point> sub_outline(const OutlinePath& path, double a, double b);
// Cuts clamped to 0..1, tiny ones dropped, sorted and merged.
std::vector<Interval> merge_cuts(std::span<const std::array<double, 2>> cuts);
// The intervals of [0, 1] that no cut covers.
std::vector<Interval> visible_intervals(std::span<const std::array<double, 2>> cuts);

// The bend's control point for a segment A→B: the quadratic curve passes through the handle
// at its middle. None when the segment is straight.
std::optional<Vec2> segment_control_point(Vec2 a, Vec2 b, const std::optional<SegmentCurve>& curve);

}  // namespace orvane::draw
