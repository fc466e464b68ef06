#include "video_export/framed_frame.hpp"

#include <algorithm>
#include <cstring>

#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/pixels/pixels.hpp"
#include "overlay_render/overlay_file.hpp"

namespace orvane::video_export {

namespace {

// Runs `paint` on the picture's rows of the framed frame (picture width × 4 bytes a row),
// copied out and put back; false when the picture does not lie inside the frame.
template <typename Paint>
bool on_picture_rows(FramedFrame& f, std::span<std::uint8_t> rows, Paint&& paint) {
  const std::size_t pw = f.picture_width, ph = f.picture_height;
  if (f.picture_x < 0 || f.picture_y < 0 || std::size_t(f.picture_x) + pw > f.width ||
      std::size_t(f.picture_y) + ph > f.height || rows.size() < std::size_t(f.width) * f.height * 4)
    return false;
  const std::size_t stride = std::size_t(f.width) * 4, row = pw * 4;
  const std::size_t at = std::size_t(f.picture_y) * stride + std::size_t(f.picture_x) * 4;
  f.picture.resize(row * ph);
  for (std::size_t r = 0; r < ph; ++r)
    std::memcpy(&f.picture[r * row], &rows[at + r * stride], row);
  paint(std::span<std::uint8_t>(f.picture));
  for (std::size_t r = 0; r < ph; ++r)
    std::memcpy(&rows[at + r * stride], &f.picture[r * row], row);
  return true;
}

// The overlay picture (premultiplied) as the framing's drawing, straight, at the picture's
// origin; none when nothing of it shows.
std::optional<framing::LayeredDrawing> overlay_drawing(const video_rows::OverlayReader& c) {
  const std::size_t bytes = std::size_t(c.picture_width) * c.picture_height * 4;
  if (c.picture.size() < bytes || bytes == 0) return std::nullopt;
  pixels::RgbaPicture straight{std::vector<std::uint8_t>(bytes, 0), c.picture_width,
                               c.picture_height};
  bool shows = false;
  for (std::size_t i = 0; i < bytes; i += 4) {
    const unsigned a = c.picture[i + 3];
    if (a == 0) continue;
    shows = true;
    for (std::size_t k = 0; k < 3; ++k)
      straight.pixels[i + k] =
          static_cast<std::uint8_t>(std::min<unsigned>(255, (c.picture[i + k] * 255u + a / 2) / a));
    straight.pixels[i + 3] = static_cast<std::uint8_t>(a);
  }
  if (!shows) return std::nullopt;
  framing::LayeredDrawing d;
  d.first = std::move(straight);
  return d;
}

}  // namespace

void place_overlay_framing_at_origin(json::Value& edit) {
  if (!edit.is_object()) return;
  auto framing = edit.find("framing");
  if (framing == edit.end() || !framing->is_object()) return;
  auto placement = framing->find("placement");
  if (placement == framing->end() || !placement->is_object()) return;
  (*placement)["x"] = 0;
  (*placement)["y"] = 0;
}

void draw_frame_pointer(std::optional<native_surfaces::ExportPointerChannel>& pointer,
                        std::span<std::uint8_t> rows, std::uint32_t width, std::uint32_t height,
                        const video_rows::OverlayReader* composition) {
  if (!composition || !composition->pointer) return;
  if (!pointer) pointer.emplace(native_surfaces::paint_export_shader_cursor());
  auto request = native_surfaces::export_pointer_request(
      *composition->pointer, width, height, video_rows::collect_row_pointer_history(*composition));
  auto tile = native_surfaces::draw_row_pointer(pointer->requests(), std::move(request), rows,
                                                width, height);
  if (tile) native_surfaces::blend_cursor_tile(rows, width, height, *tile);
}

namespace {

// Lays the composition's mosaics on the picture at its place, then `compose` (frame's
// framing, rows, drawing or none; answers whether the framing took the frame); the overlay
// goes over the picture when there is no framing or it refused the frame.
template <typename Compose>
void frame_the_picture(FramedFrame& frame, std::span<std::uint8_t> rows,
                       const video_rows::OverlayReader* composition, Compose&& compose) {
  // Mosaics on the picture itself, at its place, before anything is laid over it or around
  // it; a picture that reaches past the frame keeps them where it shows.
  if (composition && !composition->mosaics.empty()) {
    std::vector<draw::MosaicRegion> placed = composition->mosaics;
    for (auto& region : placed) {
      for (auto& corner : region.corners) {
        corner.x += double(frame.picture_x);
        corner.y += double(frame.picture_y);
      }
    }
    draw::apply_mosaic(rows, frame.width, frame.height, placed);
  }
  // The overlay is the framing's drawing, laid where its drawing hole says (under or over the
  // picture); over the picture when there is no framing or the framing refuses the frame.
  const bool fits = composition && composition->picture_width == frame.picture_width &&
                    composition->picture_height == frame.picture_height;
  const std::optional<framing::LayeredDrawing> drawing =
      fits ? overlay_drawing(*composition) : std::nullopt;
  const bool framed = frame.framing && compose(drawing ? &*drawing : nullptr);
  if (!framed && drawing) {
    on_picture_rows(frame, rows, [&](std::span<std::uint8_t> picture) {
      overlay_render::blend_overlay_rows(composition->picture, picture, frame.picture_width,
                                         frame.picture_height);
    });
  }
}

}  // namespace

void paint_framed_frame(FramedFrame& frame,
                        std::optional<native_surfaces::ExportPointerChannel>& pointer,
                        std::span<std::uint8_t> rows, const video_rows::OverlayReader* composition,
                        std::uint32_t n, double t, double dt) {
  frame_the_picture(frame, rows, composition, [&](const framing::DrawingPainter* drawing) {
    return framing::compose_chained_frame(*frame.framing, rows, frame.width, frame.height, drawing,
                                          n, t, dt);
  });
  draw_frame_pointer(pointer, rows, frame.width, frame.height, composition);
}

std::optional<framing::PendingChainedFrame> begin_framed_frame(
    FramedFrame& frame, std::span<std::uint8_t> rows, const video_rows::OverlayReader* composition,
    std::uint32_t n, double t, double dt) {
  std::optional<framing::PendingChainedFrame> pending;
  frame_the_picture(frame, rows, composition, [&](const framing::DrawingPainter* drawing) {
    bool accepted = false;
    pending = framing::begin_chained_frame(*frame.framing, rows, frame.width, frame.height, drawing,
                                           n, t, dt, &accepted);
    return accepted;
  });
  return pending;
}

std::optional<gpu::Sheet> framed_frame_sheet(FramedFrame& frame, std::span<std::uint8_t> rows,
                                             const video_rows::OverlayReader* composition,
                                             std::uint32_t n, double t, double dt) {
  std::optional<gpu::Sheet> sheet;
  frame_the_picture(frame, rows, composition, [&](const framing::DrawingPainter* drawing) {
    bool accepted = false;
    sheet = framing::compose_chained_frame_sheet(*frame.framing, rows, frame.width, frame.height,
                                                 drawing, n, t, dt, &accepted);
    return accepted;
  });
  return sheet;
}

}  // namespace orvane::video_export
