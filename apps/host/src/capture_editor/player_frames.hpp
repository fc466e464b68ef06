// The recording player's frame hand-over and overlay blits: the painter thread
// ("clip-preview"), taking a composed sheet into the player's frame buffer and drawing one
// overlay layer onto the player's overlay canvas.
// A GPU-composed sheet is read back into the player's frame; the blits run on the CPU canvas.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/gpu/sheet.hpp"

namespace orvane::capture_edit {

// Jobs for the player's painter thread, run one at a time in order.
using PainterJob = std::function<void()>;
// Starts "clip-preview" once; a thread that cannot start is logged ("recording preview: no
// thread to paint on (...)") and later calls answer false. Answers whether the job was
// queued.
bool send_to_clip_preview_painter(PainterJob job);

// What of the player the hand-over reads and fills.
struct PlayerFrameState {
  bool laid_out = false;
  std::uint32_t artifact_width = 0;  // 0 taken as 1
  std::uint32_t artifact_height = 0;
  std::vector<std::uint8_t> frame;
};
// A composed sheet as the hand-over sees it: its size and, when it was composed on the GPU,
// the sheet itself.
struct ComposedSheet {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<gpu::Sheet> sheet;
};
// Reads the sheet back into the player's frame (w x h x 4 bytes). Fails with "laid out
// before", "frame N was composed (w, h) for an artifact of (w, h)", "a sheet with no GPU"
// (no GPU context, or a sheet that was not composed on it) or the read-back's error through
// player_readback_error. The sheet goes back to the pool in every case.
Status present_player_sheet(PlayerFrameState& player, std::uint32_t frame, ComposedSheet sheet);
// "frame N could not be read back: <error>".
Error player_readback_error(std::uint32_t frame, const Error& error);

// The player's overlay surface.
struct OverlayCanvas {
  OverlayCanvas(std::uint32_t w, std::uint32_t h)
      : canvas(canvas::Canvas2d::new_raster_canvas_rgba(static_cast<std::int32_t>(w),
                                                        static_cast<std::int32_t>(h))),
        width(w),
        height(h) {}
  canvas::Canvas2d canvas;
  std::uint32_t width, height;
  bool clear_first = true;
  std::vector<std::uint8_t> readback;
};

// Draws a layer at (x, y): a full-size layer at the origin replaces every pixel when the
// overlay is to be cleared first; otherwise it is drawn over (the overlay cleared first when
// asked).
void blit_layer_onto_overlay(OverlayCanvas& overlay, const canvas::Canvas2d& layer,
                             std::int32_t layer_width, std::int32_t layer_height, double x,
                             double y);

}  // namespace orvane::capture_edit
