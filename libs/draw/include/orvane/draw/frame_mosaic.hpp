// Frame mosaic: redaction regions burnt into the pixels of a finished picture. Each region is
// a quadrilateral with an effect (square blocks, blur or honeycomb cells), a cell size and an
// optional scrim; only pixels whose centre lies inside it change, and only their three colour
// channels. Work is bounded by each region's box, not the frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

struct MosaicRegion {
  std::array<Vec2, 4> corners{};  // frame pixels, in order around the quadrilateral
  double cell = 0;                // cell size in frame pixels
  float scrim_alpha = 0;          // below 0 or not a number: none; above 1: 1
  std::array<uint8_t, 3> scrim_color{};
  uint8_t effect = 0;  // 0 square blocks, 1 blur, anything else honeycomb
};

// Rewrites the regions into the frame in list order (later regions see earlier output).
// The frame holds width × height × 4 bytes, rows packed; shorter frames are left untouched.
void apply_mosaic(std::span<uint8_t> frame, uint32_t width, uint32_t height,
                  std::span<const MosaicRegion> regions);

// Inside or on the border of the quadrilateral.
bool point_in_quad(const std::array<Vec2, 4>& quad, double x, double y);

struct DownscaledFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};
// Box-averaged reduction to a longest side of `limit` (opaque output, channel order kept); a
// copy when no reduction is needed.
DownscaledFrame downscale_rgba(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                               uint32_t limit);

}  // namespace orvane::draw
