#include "platform/shell/linux/server_shape.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

namespace orvane::platform::shell {

void shape_on_server(void* xdisplay, std::uint32_t self, const cairo_region_t* region, int scale) {
  auto* dpy = static_cast<Display*>(xdisplay);
  if (dpy == nullptr || self == 0) return;
  int shape_event = 0, shape_error = 0;
  if (!XShapeQueryExtension(dpy, &shape_event, &shape_error)) return;
  if (region == nullptr) {
    XShapeCombineMask(dpy, self, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  scale = std::max(scale, 1);
  const int n = cairo_region_num_rectangles(region);
  std::vector<XRectangle> rects;
  rects.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                     static_cast<unsigned short>(r.width * scale),
                     static_cast<unsigned short>(r.height * scale)});
  }
  // A cairo region's rectangles come in bands from the top, each band from the left.
  XShapeCombineRectangles(dpy, self, ShapeBounding, 0, 0, rects.data(), n, ShapeSet, YXBanded);
}

}  // namespace orvane::platform::shell
