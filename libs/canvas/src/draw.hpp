// Painting of the canvas: styles turned into Cairo sources, shadows, the unbounded-composite
// layer, and the drawing of paths and images.
#pragma once

#include "canvas_impl.hpp"

namespace orvane::canvas::detail {

// How a shadow lands in surface pixels.
struct ShadowGeometry {
  float dx = 0, dy = 0, sigma = 0;
};

// The shadow of the state in surface pixels (paths: offsets are surface pixels), or nothing.
std::optional<ShadowGeometry> path_shadow(const CanvasState& s);

struct StrokeParams {
  bool stroke = false;
  double width = 1;
  double scale = 1;  // applied to width and dashes
};

// Fills or strokes a surface-pixel path with the fill or stroke style, its shadow first, inside
// the unbounded-composite layer when the composite operation needs one.
void draw_path(Canvas2d::Impl& impl, const Path& path, bool stroke, bool even_odd,
               double stroke_scale, std::optional<ShadowGeometry> shadow);

void draw_image(Canvas2d::Impl& impl, const Image& image, double sx, double sy, double sw,
                double sh, double dx, double dy, double dw, double dh);

cairo_operator_t cairo_operator_of(BlendMode m);

}  // namespace orvane::canvas::detail
