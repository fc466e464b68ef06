// The export's shader cursors: plugin cursors drawn into exported video frames by a thread of
// their own ("export-pointer", owned by the export's channel), which discovers and loads the
// cursors once per export. The export sends one request per frame that shows the pointer, in one of
// two forms: with the frame's pixels (the cursor is blended in and the frame sent back), or in two
// steps (the placement first, then the tile for the pixels the export hands over). A cursor that
// samples what lies behind it is handed the frame's pixels under its tile (the crop, in the
// two-step form) once a GPU device can draw it; without one no crop is asked for.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native_surfaces/pointer_plugins.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"

namespace orvane::native_surfaces {

struct ExportFramePixels {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The first answer of the two-step form: none when the cursor is not visible.
struct ExportCursorPlace {
  ExportPlacement placement;
  std::optional<std::array<std::int64_t, 4>> crop;  // left, top, right, bottom
};

struct ExportPointerRequest {
  std::string style;
  double x = 0, y = 0, size = 1, scale = 1, time = 0;
  std::array<double, 4> frame{};  // x, y, width, height
  PointerHistory history;
  // With pixels: the frame comes back on `frame_reply` with the cursor in it.
  std::optional<ExportFramePixels> pixels;
  std::shared_ptr<base::Queue<ExportFramePixels>> frame_reply;
  // Without: the placement on `place_reply`, then, when visible, the crop's pixels arrive on
  // `crop_pixels` and the tile goes back on `tile_reply`.
  std::shared_ptr<base::Queue<std::optional<ExportCursorPlace>>> place_reply;
  std::shared_ptr<base::Queue<std::vector<std::uint8_t>>> crop_pixels;
  std::shared_ptr<base::Queue<std::optional<CursorTile>>> tile_reply;
};
// The export's end of the thread: requests go in through `->`. Letting go of the channel
// closes it and waits for the thread to finish the request in hand.
class ExportPointerChannel {
 public:
  using Requests = base::Queue<ExportPointerRequest>;
  ExportPointerChannel(std::shared_ptr<Requests> requests, base::OwnedThread thread)
      : requests_(std::move(requests)), thread_(std::move(thread)) {}
  ExportPointerChannel(ExportPointerChannel&&) noexcept = default;
  ExportPointerChannel& operator=(ExportPointerChannel&&) noexcept;
  ~ExportPointerChannel();

  Requests* operator->() const { return requests_.get(); }
  Requests& requests() const { return *requests_; }
  // Closes the channel and waits for the thread.
  void close();

 private:
  std::shared_ptr<Requests> requests_;
  base::OwnedThread thread_;
};

// The request for a frame's pointer record ({"kind", "at": [x, y], "unit", "t", "clip":
// [x, y, width, height]}), on a frame of width × height; the reply ends are left to the caller.
ExportPointerRequest export_pointer_request(const json::Value& record, std::uint32_t width,
                                            std::uint32_t height, PointerHistory history);
// The two-step exchange for one frame of RGBA rows (width × 4 bytes each): the placement,
// then the pixels under the tile when the cursor asks for them (none when they would reach
// past the frame), then the tile. None when the thread is gone, the cursor is not visible or
// no tile comes; the tile comes back as RGBA with straight alpha.
std::optional<CursorTile> draw_row_pointer(ExportPointerChannel::Requests& requests,
                                           ExportPointerRequest request,
                                           std::span<const std::uint8_t> rows, std::uint32_t width,
                                           std::uint32_t height);

// Blends the tile onto the frame (width × height × 4 bytes, the tile's byte order) at its
// place; what lies outside the frame, above and left included, is cut off.
void blend_cursor_tile(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                       const CursorTile& tile);

// One request against the thread's renderer.
void paint_export_cursor_frame(CursorTiles& tiles, ExportPointerRequest& request);
// Starts the thread and gives its channel; the thread ends once the channel is closed. When
// no renderer is there or the thread cannot start (logged), the channel comes back closed,
// so sends fail and the export draws no shader cursor.
ExportPointerChannel paint_export_shader_cursor();

}  // namespace orvane::native_surfaces
