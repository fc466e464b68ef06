// A recording's frames as rows of RGBA pixels (4 bytes a pixel, rows packed) and what the
// player and the export lay over them, in a fixed order: the mosaic regions, then the overlay
// picture. Also the row layout of a GStreamer video buffer and the zoom view of the zoom
// track at a time, which every user of a recording's frames shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pointer/pointer_history.hpp"

namespace orvane::overlay_render {
class OverlayFileReader;
}

typedef struct _GstBuffer GstBuffer;

namespace orvane::video_rows {

// A box of pixels: columns x0 … x1 − 1 of rows y0 … y1 − 1.
struct PixelBox {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  // The smallest box holding both.
  PixelBox joined(const PixelBox& o) const;
};

// What is laid over the current frame: handed frame by frame by its owner (the player), or
// read forward through an overlay render file (the export).
struct OverlayReader {
  std::vector<std::uint8_t> picture;  // premultiplied RGBA, rows packed
  std::uint32_t picture_width = 0;
  std::uint32_t picture_height = 0;
  std::vector<draw::MosaicRegion> mosaics;
  // The pointer samples so far (at most 30 s behind the newest) and the current pointer
  // record, when the overlay carries them.
  json::Value samples = json::Value::array();
  std::optional<json::Value> pointer;
  // Where the overlay's picture lies in the frame: the pointer records read from the file are
  // moved there (0, 0 when the overlay covers the whole frame).
  std::array<double, 2> pointer_place{0, 0};
  // Every pixel of the picture that the file's frame records have written so far (empty until
  // one has: the rest of the picture is transparent); a handed picture keeps none.
  PixelBox drawn;
  // What the records read by the last `advance_to` wrote (empty when it read none, or none
  // that wrote pixels).
  PixelBox changed;

  // The overlay file's side: none for a reader whose frames are handed to it.
  std::shared_ptr<overlay_render::OverlayFileReader> file;
  std::uint32_t fps = 0;
  std::uint32_t frame_count = 0;
  std::uint32_t frames_read = 0;
  // The pixels of the record read last, kept so that the next record reads into the same
  // memory.
  std::vector<std::uint8_t> band;

  // Brings the reader forward to frame n (never back; past the last record the last picture
  // stays). Errors: "this overlay is handed its frames", the file's read error.
  Status advance_to(std::uint32_t n);
};

// Opens an overlay render file at its first frame: an all-transparent picture of the file's
// size. Errors: the header's, "an overlay with no picture".
Result<OverlayReader> open_overlay_reader(const std::filesystem::path& path);

// Adds one overlay frame's hand record ({"events": [...], "body": {...} or null}) to the
// composition: its samples (those without a time left out) go after the earlier ones, samples
// more than 30 s older than the newest leave, and its pointer body (none when null) becomes
// the current pointer record, its point, projection offsets and clip moved by the picture's
// place. An empty block, or one that does not read (a body missing a member, say), leaves no
// pointer record and adds no samples.
void append_sample_history(OverlayReader& composition, std::string_view block, double place_x,
                           double place_y);
// The composition's samples up to the pointer record's time ("t"), positions through its
// projection ("project": scale x, scale y, offset x, offset y). Empty without a pointer record.
pointer::PointerHistory collect_row_pointer_history(const OverlayReader& composition);

// Renders the layers onto the frame (width × height × 4 bytes) in place: the composition's
// mosaic regions, then its picture blended source-over from the top. Without a composition
// the frame is left as it is.
void render_video_row_frame(std::span<std::uint8_t> frame, std::uint32_t width,
                            std::uint32_t height, const OverlayReader* composition);

// Replaces the composition's mosaic regions by the four-point mosaics of the list, mapped
// through the view transform and moved by the picture's place; their cells are multiplied by
// the view's scale.
void replace_composition_mosaics(OverlayReader& composition,
                                 std::span<const draw::LogicalMosaic> mosaics,
                                 const draw::Transform& view, double place_x, double place_y);

// Where a buffer's first row starts and how far apart its rows lie.
struct RowLayout {
  std::size_t offset = 0;
  std::size_t stride = 0;
  bool operator==(const RowLayout&) const = default;
};
// Plane 0 of the buffer's video meta (a negative stride read as width × 4); without a meta,
// offset 0 and stride width × 4.
RowLayout row_layout_of_buffer(GstBuffer* buffer, std::uint32_t width);

// Runs the painter on packed rows of the mapped frame: directly when its rows are packed,
// else on a packed copy whose rows are put back afterwards. False (nothing ran) when the
// bytes do not hold the rows.
bool with_tight_rows(std::span<std::uint8_t> data, std::size_t offset, std::size_t stride,
                     std::uint32_t width, std::uint32_t height,
                     const std::function<void(std::span<std::uint8_t> rows)>& painter);

// A zoom event of the zoom track: its time and the area asked, in fractions of the frame.
struct ZoomEvent {
  double at_secs = 0;
  double x = 0, y = 0, width = 0, height = 0;
};
// The part of the frame shown, in fractions of the frame.
struct ZoomView {
  double x = 0, y = 0;
  double width = 1, height = 1;
};
// The square view centred on the area, inside the frame; the full frame for an empty or
// unreadable area.
ZoomView zoom_view_of_area(double x, double y, double width, double height);
// The view at t: each event eases over 0.6 s (smoothstep) from wherever the view was toward
// its own view. Events in time order.
ZoomView zoom_state_at(std::span<const ZoomEvent> events, double t);

}  // namespace orvane::video_rows
