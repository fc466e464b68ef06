// The pointer painter: the chosen pointer style and colour, the loaded cursor plugins and
// their parameter values, painting the pointer (a built-in kind or a cursor plugin, with its
// press marks) into the small rectangle its drawing covers rather than over a whole display.
// Positions are display pixels unless said otherwise; the history holds points (a point is
// `scale` pixels) and seconds. Owned by one drawing thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pointer/cursor_plugin.hpp"
#include "orvane/pointer/pointer_history.hpp"
#include "orvane/pointer/pointer_kinds.hpp"

namespace orvane::pointer {

// The largest side of any tile, sprite or region the painter makes, in pixels.
inline constexpr std::int32_t kMaxTileSide = 4096;

// Straight RGBA pixels read back from a canvas, placed at a display pixel.
struct PointerTile {
  std::vector<std::uint8_t> pixels;
  std::int64_t left = 0, top = 0;
  std::int32_t width = 0, height = 0;
};

struct DirtyRegion {
  Point2 origin;  // points, never below 0
  Point2 size;    // points
  std::int32_t width_px = 64, height_px = 64;
};

struct PixelRect {
  std::int64_t left = 0, top = 0;
  std::int64_t width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct TileRect {
  double x = 0, y = 0;  // pixels
  std::int32_t width = 0, height = 0;
};

class CursorTiles {
 public:
  std::string kind;    // the pointer style text
  std::string colour;  // empty: the default colour

  void set_plugins(std::vector<CursorPlugin> plugins);
  void set_values(const json::Value& values);
  std::vector<CursorPlugin>& plugins() { return plugins_; }
  const std::vector<CursorPlugin>& plugins() const { return plugins_; }
  const json::Value& values() const { return values_; }

  PointerKind current_kind() const;
  // The history span the current kind draws (seconds) and its reach around the path (points).
  double keep() const;
  double reach() const;
  bool wants_backdrop() const;

  // Paints the pointer onto the canvas (not cleared); answers the nanoseconds it took.
  std::uint64_t draw(canvas::Canvas2d& canvas, PointerHistory& history, Point2 origin,
                     Point2 position, double time, double scale, double unit, double alpha,
                     const std::optional<PointerBackdrop>& backdrop, bool marks);
  void draw_into(canvas::Canvas2d& canvas, PointerHistory& history, Point2 region_origin,
                 Point2 position, double time, double scale,
                 const std::optional<PointerBackdrop>& backdrop);
  PointerTile render_tile(PointerHistory& history, const TileRect& tile, Point2 position,
                          double time, double scale, double alpha,
                          const std::optional<PointerBackdrop>& backdrop);
  // The pointer alone (no history) in a square around the position, as drawn at `time` (an
  // animated cursor moves on with it).
  PointerTile render_sprite(Point2 position, double scale, double size, double time, double alpha,
                            const std::optional<PointerBackdrop>& backdrop);
  DirtyRegion dirty_region(const PointerHistory& history, Point2 position, double time,
                           double scale, double right, double bottom);
  // The pixels the pointer's picture covers on the display {x, y, width, height}, at most
  // 4096 a side; none when nothing of it lies there.
  std::optional<PixelRect> pointer_rect(const PointerHistory& history, Point2 position, double time,
                                        double scale, const std::array<double, 4>& display);
  bool needs_redraw(const PointerHistory& history, const std::optional<Point2>& pointer,
                    double time) const;

 private:
  void split_values();
  std::vector<CursorPlugin> plugins_;
  json::Value values_ = json::Value::object();
};

// The previous canvas when it has this size, else a new BGRA one.
canvas::Canvas2d canvas_for_size(std::optional<canvas::Canvas2d> previous, std::int32_t width,
                                 std::int32_t height);

}  // namespace orvane::pointer
