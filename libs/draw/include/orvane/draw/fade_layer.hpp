// The fade layer: a measuring grid that shows along the pointer's recent path like chalk and
// fades away. Soft chalk stamps are painted into the layer's own canvas as the pointer moves;
// their ink halves every 420 ms and stretches untouched for 2.4 s are wiped. The grid lines are
// drawn fresh for the changed area and masked with the layer at its opacity, which eases
// toward a target (1 while the pointer is over the display, 0 after it leaves).
//
// Coordinates: the owner keeps the pointer in page coordinates; the layer works in view
// coordinates, and its canvas has the view size times a device scale. One layer belongs to one
// render thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

struct DirtyRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const DirtyRect&) const = default;
};

struct ViewRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// What `paint` asks the owner to draw: the grid step and alphas, and the dirty rectangle.
struct GridPaint {
  double step = 0;
  double minor_alpha = 0;
  double major_alpha = 0;
  double halo_alpha = 0;
  Vec2 origin;
  Vec2 min;
  Vec2 max;
};

class FadeLayer {
 public:
  // Slot 0 the current generation of stamps, slots 1 to 3 older ones.
  std::array<std::optional<DirtyRect>, 4> generations;
  std::optional<ViewRect> region;
  std::optional<canvas::Canvas2d> canvas;
  std::vector<canvas::Canvas2d> stamps;
  Vec2 pointer;  // page coordinates; set by the owner
  double opacity = 0;
  double target = 0;  // set by the owner
  double last_tick = 0;
  double pending_fade = 0;
  double hold_until = 0;
  // Whether the last tick fell within the hold: past it a pointer at rest stamps no more.
  bool holding = false;
  Vec2 last_stamp;
  double last_sweep = 0;
  double device_scale = 0;
  int32_t stamp_size = 0;
  bool activity = false;  // set by the owner when the pointer moved over the display
  bool has_last_stamp = false;
  // The sweeps wiped the whole trail since the last stamp.
  bool trail_gone = false;

  // Keeps the region when it has a positive size, else clears it.
  void set_region(std::optional<ViewRect> rect);
  // Advances time (milliseconds); whether the layer still animates.
  bool tick(double now);
  // Updates the trail for the view transform, device scale and view size.
  std::optional<GridPaint> paint(const Transform& view, double scale, double view_w, double view_h);
  // Draws the masked grid for the rectangle (view units) into `out`.
  void composite(canvas::Canvas2d& out, double scale, const GridPaint& paint, double x, double y,
                 double w, double h) const;
  static std::pair<int32_t, int32_t> device_size(const ViewRect& rect, double scale);
  // One chalk stamp at (x, y) in view units.
  void stamp(double scale, double x, double y);

 private:
  void make_stamps(int32_t size);
};

}  // namespace orvane::draw
