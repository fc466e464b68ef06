// The pointer as framing plugin layers receive it: one JSON value saying where the pointer
// is, whether it is over the framed picture, the path it took over the layers' span, and the
// presses and scrolls of that span, all in the framing's coordinates. Framing previews show
// a fixed sample pointer.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "orvane/json/value.hpp"
#include "orvane/pointer/pointer_history.hpp"

namespace orvane::recording {

using pointer::PointerEvent;
using pointer::PointerHistory;
using pointer::Press;

// A rectangle in framing coordinates.
struct FramingRect {
  double x = 0, y = 0, w = 0, h = 0;
};

using PointMap = std::function<std::pair<double, double>(double x, double y)>;

struct FramingPointerInput {
  // The pointer at the moment drawn, in the history's space; none without a position.
  std::optional<std::pair<double, double>> position;
  const PointerHistory& history;
  PointMap map;         // history space → framing coordinates
  double at_secs = 0;   // the moment drawn, on the history's clock
  double span = 0;      // seconds of past the layers want; below 0 counts as 0
  FramingRect picture;  // the framed picture
};

// {"x", "y", "inside", "path": [{"x", "y", "age", "inside"}...] oldest first (at most 241
// points, sampled every max(span / 240, 1/60) s and interpolated across gaps of at most
// 0.2 s), "presses": [{"button", "clicks", "mods", "x", "y", "age", "held", "upX", "upY"}...],
// "scroll": [{"x", "y", "dx", "dy", "age"}...]}. A press still held at the moment drawn has
// "held" null and its down position as its up position.
json::Value framing_pointer_value(const FramingPointerInput& input);

// What a framing preview hands its layers at a preview time.
struct PreviewPointer {
  std::optional<double> time;          // the preview time, unchanged
  std::optional<json::Value> pointer;  // none when no layer wants the pointer
};

// The sample pointer of a preview: `max_span` is the largest pointer span the layout's
// plugin layers declare (below 0 when none wants the pointer). None when there is neither a
// preview time nor a layer that wants the pointer.
std::optional<PreviewPointer> preview_pointer_value(double max_span, const FramingRect& picture,
                                                    std::optional<double> preview_time);

// The sample path of previews, in a 320 × 180 space, ending at 1.2 s.
PointerHistory sample_pointer_history();

}  // namespace orvane::recording
