// Colours of the framing painters: hexadecimal colour texts as numbers and back, and the
// gradients of fills and frames registered on a canvas under per-thread handles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/plugin_api/params.hpp"

namespace orvane::framing {

// Red, green and blue 0..255, alpha 0..1.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" optional, white space around ignored);
// anything else is opaque black.
Rgba parse_hex_color(std::string_view text);
// "rgba(R, G, B, A)" with whole channels and the shortest alpha.
std::string rgba_text(const Rgba& c);

// 0x7F000000 plus a per-thread counter that cycles through 64 values.
uint32_t next_gradient_handle();
// A linear gradient without stops along the angle (CSS degrees: 0 up, 90 right) through the
// box's centre, as long as the box's diagonal.
uint32_t linear_gradient_across(canvas::Canvas2d& canvas, const Box& box, double angle);
// The gradient with its stops (offsets clamped to 0..1) registered on the canvas.
uint32_t gradient_on_canvas(canvas::Canvas2d& canvas, const Box& box, double angle,
                            plugin_api::GradientShape shape,
                            std::optional<std::pair<double, double>> origin,
                            std::span<const plugin_api::PaintStop> stops);

}  // namespace orvane::framing
