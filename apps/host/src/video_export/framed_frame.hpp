// A framed frame of a recording, painted one way for the export and for the player: the
// composition's mosaics and overlay picture laid over the picture at its place, the framing
// composed around it, then the composition's recorded pointer drawn once, last, over the
// whole frame at its framed place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framing/clip_framing.hpp"
#include "native_surfaces/export_pointer.hpp"
#include "video_rows/video_rows.hpp"

namespace orvane::video_export {

// Where the picture lies in a framed frame and the framing that goes around it.
struct FramedFrame {
  std::uint32_t width = 0, height = 0;  // the framed frame
  std::int64_t picture_x = 0, picture_y = 0;
  std::uint32_t picture_width = 0, picture_height = 0;
  std::shared_ptr<framing::ClipFraming> framing;  // none: the picture lies bare at its place
  std::vector<std::uint8_t> picture;              // the picture's rows while its overlay is laid
};

// The play document (JSON) as an overlay job of a framed clip reads it: the overlay covers
// the picture alone, so the framing's picture lies at its origin; the pointer record is moved
// to the picture's place in the frame when it is read (`OverlayReader::pointer_place`).
void place_overlay_framing_at_origin(json::Value& edit);

// Paints frame n (at t, lasting dt) onto its rows (width × height × 4 bytes, the picture
// already at its place). The pointer record's positions are the frame's, the picture's place
// included; its shader cursor's thread is started in `pointer` on the first frame that has
// one.
void paint_framed_frame(FramedFrame& frame,
                        std::optional<native_surfaces::ExportPointerChannel>& pointer,
                        std::span<std::uint8_t> rows, const video_rows::OverlayReader* composition,
                        std::uint32_t n, double t, double dt);

// The player's frames that the GPU may keep: as paint_framed_frame without the pointer, but
// a framing composed on the GPU is handed back, its read-back started (from two effects up)
// or kept as a sheet (from one effect up); none when the rows hold the frame already.
std::optional<framing::PendingChainedFrame> begin_framed_frame(
    FramedFrame& frame, std::span<std::uint8_t> rows, const video_rows::OverlayReader* composition,
    std::uint32_t n, double t, double dt);
std::optional<gpu::Sheet> framed_frame_sheet(FramedFrame& frame, std::span<std::uint8_t> rows,
                                             const video_rows::OverlayReader* composition,
                                             std::uint32_t n, double t, double dt);

// Draws the composition's pointer record over the whole frame (width × height × 4 bytes);
// nothing without a record or when the thread is gone.
void draw_frame_pointer(std::optional<native_surfaces::ExportPointerChannel>& pointer,
                        std::span<std::uint8_t> rows, std::uint32_t width, std::uint32_t height,
                        const video_rows::OverlayReader* composition);

}  // namespace orvane::video_export
