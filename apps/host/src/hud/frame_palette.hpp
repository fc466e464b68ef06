// The frame colours of the program's windows, read from the theme stylesheet's root block
// so that a window frame and its page share one material.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "window_frame/window_frame.hpp"

namespace orvane::hud {

struct TokenColour {
  window_frame::Rgb colour;
  double alpha = 1.0;
};

// An OKLCH colour (lightness 0..1, chroma, hue in degrees) as 8-bit sRGB, each channel
// clamped on its own.
window_frame::Rgb oklch_to_rgb(double lightness, double chroma, double hue_degrees);
// "--<name>: oklch(L C H[ / A%])" of a block; none when absent or written another way.
std::optional<TokenColour> read_token_colour(std::string_view block, std::string_view name);
// The palette of a stylesheet's first ":root {" block: background, foreground, muted
// foreground and the border composited over the background. None when any is missing.
std::optional<window_frame::FramePalette> read_frame_palette(std::string_view stylesheet);
// The palette of the theme stylesheet built into the program.
std::optional<window_frame::FramePalette> theme_frame_palette();
// The theme stylesheet's text.
std::string_view theme_stylesheet();

}  // namespace orvane::hud
