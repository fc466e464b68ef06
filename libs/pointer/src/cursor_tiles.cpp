#include "orvane/pointer/cursor_tiles.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "orvane/pointer/press_marks.hpp"

namespace orvane::pointer {
namespace {

constexpr double kBuiltinKeep = 1.12;
constexpr double kArrowheadClearance = 14.3;

double reach_of(double clearance) {
  return 2 * clearance + 48;
}

std::int64_t saturate(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double lo = double(std::numeric_limits<std::int64_t>::min());
  constexpr double hi = double(std::numeric_limits<std::int64_t>::max());
  if (v <= lo) return std::numeric_limits<std::int64_t>::min();
  if (v >= hi) return std::numeric_limits<std::int64_t>::max();
  return std::int64_t(v);
}

// A pixel count rounded up to whole 64s, at least 64 and at most the tile cap.
std::int32_t tile_pixels(double v) {
  if (!(v > 0)) return 64;
  const double n = 64 * std::ceil(v / 64);
  return std::int32_t(std::clamp(n, 64.0, double(kMaxTileSide)));
}

// The box's square when it is turned: half side = the farthest corner from the hotspot.
CursorBox turned_square(const CursorBox& b) {
  double far = 0;
  for (double x : {b.left, b.left + b.w})
    for (double y : {b.top, b.top + b.h}) far = std::max(far, std::hypot(x, y));
  return {-far, -far, 2 * far, 2 * far};
}

PointerTile read_tile(const canvas::Canvas2d& canvas, double left, double top) {
  PointerTile t;
  t.pixels = canvas.read_rgba();
  t.left = saturate(left);
  t.top = saturate(top);
  t.width = canvas.width();
  t.height = canvas.height();
  return t;
}

}  // namespace

void CursorTiles::set_plugins(std::vector<CursorPlugin> plugins) {
  plugins_ = std::move(plugins);
  split_values();
}

void CursorTiles::set_values(const json::Value& values) {
  values_ = values.is_object() ? values : json::Value::object();
  split_values();
}

void CursorTiles::split_values() {
  for (auto& c : plugins_) {
    auto it = values_.find(c.key());
    c.values = it != values_.end() && it->is_object() ? *it : json::Value::object();
  }
}

PointerKind CursorTiles::current_kind() const {
  const auto keys = cursor_keys(plugins_);
  return parse_pointer_kind(kind, keys);
}

double CursorTiles::keep() const {
  const PointerKind k = current_kind();
  if (k.kind != PointerKind::plugin) return kBuiltinKeep;
  const double declared = plugins_[k.plugin_index].entry.history;
  return std::max(std::max(declared, 1.0) + 0.4, 0.72);
}

double CursorTiles::reach() const {
  const PointerKind k = current_kind();
  if (k.kind == PointerKind::plugin)
    return reach_of(plugin_mark_clearance(plugins_[k.plugin_index]));
  return reach_of(k.kind == PointerKind::arrowhead ? kArrowheadClearance : kDefaultMarkClearance);
}

bool CursorTiles::wants_backdrop() const {
  const PointerKind k = current_kind();
  return k.kind == PointerKind::plugin && plugins_[k.plugin_index].entry.backdrop;
}

std::uint64_t CursorTiles::draw(canvas::Canvas2d& canvas, PointerHistory& history, Point2 origin,
                                Point2 position, double time, double scale, double unit,
                                double alpha, const std::optional<PointerBackdrop>& backdrop,
                                bool marks) {
  // The drawing state starts afresh; the pixels stay (callers may have prepared them).
  canvas.reset_and_clear(0, 0, 0, 0);
  const PointerKind k = current_kind();
  history.trim(time, keep());
  history.cap(kMaxLiveEvents);
  const auto began = std::chrono::steady_clock::now();
  PointerFrame frame(history);
  frame.at_secs = time;
  frame.at = {(position.x - origin.x) * scale, (position.y - origin.y) * scale};
  frame.origin = position;
  frame.unit = unit;
  frame.scale = {unit, unit};
  frame.colour = colour;
  frame.alpha = alpha;
  frame.backdrop = backdrop;
  double clearance = kDefaultMarkClearance;
  Articulation articulation;
  if (k.kind == PointerKind::plugin) {
    CursorPlugin& cursor = plugins_[k.plugin_index];
    clearance = plugin_mark_clearance(cursor);
    articulation = plugin_articulation(cursor);
    draw_pointer_with_plugin(cursor, canvas, frame);
  } else {
    paint_builtin_pointer(k, canvas, frame);
    if (k.kind == PointerKind::arrowhead) clearance = kArrowheadClearance;
    articulation = builtin_articulation(k);
  }
  if (marks) paint_pointer_marks(canvas, frame, clearance, articulation);
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
          .count());
}

void CursorTiles::draw_into(canvas::Canvas2d& canvas, PointerHistory& history, Point2 region_origin,
                            Point2 position, double time, double scale,
                            const std::optional<PointerBackdrop>& backdrop) {
  (void)draw(canvas, history, region_origin, position, time, scale, scale, 1, backdrop, true);
}

PointerTile CursorTiles::render_tile(PointerHistory& history, const TileRect& tile, Point2 position,
                                     double time, double scale, double alpha,
                                     const std::optional<PointerBackdrop>& backdrop) {
  const std::int32_t w = std::clamp(tile.width, 1, kMaxTileSide);
  const std::int32_t h = std::clamp(tile.height, 1, kMaxTileSide);
  auto canvas = canvas::Canvas2d::new_raster_canvas_bgra(w, h);
  const double s = scale > 0 ? scale : 1;
  (void)draw(canvas, history, {tile.x / s, tile.y / s}, {position.x / s, position.y / s}, time, s,
             s, alpha, backdrop, false);
  return read_tile(canvas, tile.x, tile.y);
}

PointerTile CursorTiles::render_sprite(Point2 position, double scale, double size, double time,
                                       double alpha,
                                       const std::optional<PointerBackdrop>& backdrop) {
  const double s = scale > 0 ? scale : 1;
  const double half = std::max(size, 1.0) * reach() * s;
  const double left = std::floor(position.x - half), top = std::floor(position.y - half);
  const double side_d = std::ceil(2 * half);
  const std::int32_t side =
      std::isfinite(side_d) ? std::int32_t(std::clamp(side_d, 1.0, double(kMaxTileSide))) : 1;
  auto canvas = canvas::Canvas2d::new_raster_canvas_bgra(side, side);
  std::optional<PointerBackdrop> placed = backdrop;
  if (placed) {
    placed->origin = {placed->origin.x + left, placed->origin.y + top};
    placed->scale = 1;
  }
  // The sprite's square is centred on the pointer even when its side was capped.
  const double cl = side < side_d ? std::floor(position.x - side / 2.0) : left;
  const double ct = side < side_d ? std::floor(position.y - side / 2.0) : top;
  PointerHistory empty;
  (void)draw(canvas, empty, {cl / s, ct / s}, {position.x / s, position.y / s}, time, s,
             std::max(size, 0.05) * s, alpha, placed, true);
  return read_tile(canvas, cl, ct);
}

DirtyRegion CursorTiles::dirty_region(const PointerHistory& history, Point2 position, double time,
                                      double scale, double right_edge, double bottom_edge) {
  const double s = scale > 0 ? scale : 1;
  const double span = keep(), r = reach();
  double x0 = position.x, y0 = position.y, x1 = position.x, y1 = position.y;
  for (const PointerEvent& e : history.between(time - span, time)) {
    if (!std::isnan(e.x)) x0 = std::min(x0, e.x), x1 = std::max(x1, e.x);
    if (!std::isnan(e.y)) y0 = std::min(y0, e.y), y1 = std::max(y1, e.y);
  }
  x0 -= r, y0 -= r, x1 += r, y1 += r;
  const PointerKind k = current_kind();
  if (k.kind == PointerKind::plugin) {
    const std::string c(colour.empty() ? std::string(kDefaultPointerColour) : colour);
    if (auto got = cursor_box(plugins_[k.plugin_index], history, position, time, s, c)) {
      CursorBox b = got->first;
      b = {b.left / s, b.top / s, b.w / s, b.h / s};
      if (got->second != 0) b = turned_square(b);
      x0 = std::min(x0, position.x + b.left), y0 = std::min(y0, position.y + b.top);
      x1 = std::max(x1, position.x + b.left + b.w), y1 = std::max(y1, position.y + b.top + b.h);
    }
  }
  DirtyRegion out;
  out.origin = {std::max(0.0, std::floor(x0)), std::max(0.0, std::floor(y0))};
  const double right = std::min(std::ceil(x1), std::max(right_edge, out.origin.x + 1));
  const double bottom = std::min(std::ceil(y1), std::max(bottom_edge, out.origin.y + 1));
  out.width_px = tile_pixels((right - out.origin.x) * s);
  out.height_px = tile_pixels((bottom - out.origin.y) * s);
  // A region capped at the tile limit keeps the pointer inside it.
  const double cap_pts = kMaxTileSide / s;
  if ((right - out.origin.x) * s > kMaxTileSide)
    out.origin.x = std::max(0.0, std::floor(position.x - cap_pts / 2));
  if ((bottom - out.origin.y) * s > kMaxTileSide)
    out.origin.y = std::max(0.0, std::floor(position.y - cap_pts / 2));
  out.size = {out.width_px / s, out.height_px / s};
  return out;
}

std::optional<PixelRect> CursorTiles::pointer_rect(const PointerHistory& history, Point2 position,
                                                   double time, double scale,
                                                   const std::array<double, 4>& display) {
  if (!(scale > 0)) return std::nullopt;
  double l = 0, t = 0, r = 0, b = 0;
  const PointerKind k = current_kind();
  if (k.kind == PointerKind::plugin) {
    const std::string c(colour.empty() ? std::string(kDefaultPointerColour) : colour);
    auto got = cursor_box(plugins_[k.plugin_index], history,
                          {position.x / scale, position.y / scale}, time, scale, c);
    if (!got) return std::nullopt;
    CursorBox box = got->first;
    if (got->second != 0) box = turned_square(box);
    l = position.x + box.left, t = position.y + box.top;
    r = l + box.w, b = t + box.h;
  } else {
    const DirtyRegion d =
        dirty_region(history, {position.x / scale, position.y / scale}, time, scale,
                     (display[0] + display[2]) / scale, (display[1] + display[3]) / scale);
    l = d.origin.x * scale, t = d.origin.y * scale;
    r = (d.origin.x + d.size.x) * scale, b = (d.origin.y + d.size.y) * scale;
  }
  const double left = std::max(std::floor(l), std::floor(display[0]));
  const double top = std::max(std::floor(t), std::floor(display[1]));
  const double right = std::min(std::ceil(r), std::ceil(display[0] + display[2]));
  const double bottom = std::min(std::ceil(b), std::ceil(display[1] + display[3]));
  if (!(right - left > 0) || !(bottom - top > 0)) return std::nullopt;
  PixelRect out;
  out.left = saturate(left);
  out.top = saturate(top);
  out.width = std::min<std::int64_t>(saturate(right - left), kMaxTileSide);
  out.height = std::min<std::int64_t>(saturate(bottom - top), kMaxTileSide);
  return out;
}

bool CursorTiles::needs_redraw(const PointerHistory& history, const std::optional<Point2>& pointer,
                               double time) const {
  if (!pointer) return false;
  const bool moved = !history.empty() && time - history.events().back().at_secs < 0.6;
  const PointerKind k = current_kind();
  if (k.kind == PointerKind::plugin) {
    if (moved || plugins_[k.plugin_index].entry.animated) return true;
  } else if (builtin_animating(k, history, time)) {
    return true;
  }
  return has_marks(history, time);
}

canvas::Canvas2d canvas_for_size(std::optional<canvas::Canvas2d> previous, std::int32_t width,
                                 std::int32_t height) {
  if (previous && previous->width() == width && previous->height() == height)
    return std::move(*previous);
  previous.reset();
  return canvas::Canvas2d::new_raster_canvas_bgra(width, height);
}

}  // namespace orvane::pointer
