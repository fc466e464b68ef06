// The built-in sample picture and sample pointer that previews frame when no capture is
// given: a dusk landscape with a code-editor window, and a red ring with an arrow pointer.
#pragma once

#include <utility>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"

namespace orvane::plugin_api {

void paint_sample_picture(canvas::Canvas2d& c, double x, double y, double w, double h);
void paint_sample_pointer(canvas::Canvas2d& c, double x, double y, double w, double h);
// Fills one hill: the points are fractions of the rectangle.
void paint_hill(canvas::Canvas2d& c, double x, double y, double w, double h,
                const std::vector<std::pair<double, double>>& points, std::string_view color);

}  // namespace orvane::plugin_api
