// Freehand strokes as filled outlines: from a stroke's points (with pen pressure when the
// device gave it) a closed polygon whose width follows the pressure, real or simulated from
// the drawing speed, with smoothed corners and round caps at both ends.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

struct InputPoint {
  double x = 0;
  double y = 0;
  std::optional<double> pressure;  // taken when set and not negative
};

struct StrokeOptions {
  double size = 8;  // diameter
  double thinning = 0.6;
  double smoothing = 0.5;
  double streamline = 0.5;
  bool simulate_pressure = true;
  bool last = true;  // the stroke is finished: its last point is taken unchanged
};

// A point of the smoothed stroke.
struct StrokePoint {
  Vec2 point;
  Vec2 vector;  // unit vector from this point back to the previous one
  double pressure = 0.5;
  double distance = 0;  // from the previous stroke point
  double running_length = 0;
};

// The smoothed stroke points (the first stage of the outline).
std::vector<StrokePoint> stroke_points(std::span<const InputPoint> input,
                                       const StrokeOptions& options);

// The outline polygon in drawing order; empty without input points or with a size not above 0.
std::vector<Vec2> freehand_outline(std::span<const InputPoint> input, const StrokeOptions& options);

}  // namespace orvane::draw
