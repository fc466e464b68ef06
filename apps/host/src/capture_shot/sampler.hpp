// The colour sampler: freezes the desktop into a picture, covers every display with one
// borderless window showing it, draws a 17 × 17 magnifying loupe beside the pointer and
// answers the colour of the pixel the user clicks as "#rrggbb". A right click, Escape or
// another window taking the focus cancels.
//
//   std::optional<std::string> colour;
//   base::spawn_named("colour-sampler", [&] { colour = capture_shot::run_colour_sampler();
//   }).join();
//
// The whole run (snapshot, window, events, tear-down) happens on the calling thread, with
// the window service of the platform (on a display connection of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/sampler_window/sampler_window.hpp"

namespace orvane::capture_shot {

// The frozen desktop: blue, green, red, unused per pixel, rows top to bottom, and where
// it lies on the virtual screen.
using SamplerSnapshot = platform::DesktopPicture;

// The colour text of the snapshot pixel at client position (x, y); none outside.
std::optional<std::string> colour_at(const SamplerSnapshot& snapshot, std::int32_t x,
                                     std::int32_t y);

// The loupe cell for a monitor's horizontal DPI (none when it cannot be read): DPI / 12, at
// least 8 when that is below 9.
std::int32_t loupe_cell(std::optional<std::int32_t> dpi);

struct LoupeGeometry {
  std::int32_t cell = 8;
  std::int32_t sx = 0, sy = 0;  // the first sampled snapshot column and row
  std::int32_t lx = 0, ly = 0;  // the loupe's top-left corner in the window
  std::int32_t side = 136;
  std::int32_t marker_x = 0, marker_y = 0;  // the top-left corner of the pointer's cell
};
// Where the loupe goes for a pointer at (dx, dy) of a W × H snapshot.
LoupeGeometry loupe_geometry(std::int32_t dx, std::int32_t dy, std::int32_t width,
                             std::int32_t height, std::int32_t cell);
// The loupe with its frames drawn into a BGRX picture of the window (W × H, rows packed),
// clipped to it.
void draw_loupe(const SamplerSnapshot& snapshot, const LoupeGeometry& g,
                std::span<std::uint8_t> bgrx);

struct SamplerOptions {
  // Called on the sampler's thread once its window is up, with the window's id.
  std::function<void(std::uint32_t window)> on_shown;
  // Asked between events (at least five times a second): true ends the run with nothing.
  std::function<bool()> stopped;
};

// Blocks until the user picks or cancels. Nothing when cancelled, when the sampler could
// not start or when its window went away.
std::optional<std::string> run_colour_sampler(platform::SamplerWindow& window,
                                              const SamplerOptions& options = {});
// The same on the X display.
std::optional<std::string> run_colour_sampler(const SamplerOptions& options = {});

inline constexpr const char* kSamplerClass = "OrvaneColourSampler";

}  // namespace orvane::capture_shot
