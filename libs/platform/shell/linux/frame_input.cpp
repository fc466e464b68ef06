#include "platform/shell/linux/frame_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace orvane::platform::shell {

void frame_input_like_window(void* xdisplay, std::uint32_t self) {
  auto* dpy = static_cast<Display*>(xdisplay);
  if (dpy == nullptr || self == 0) return;
  int shape_event = 0, shape_error = 0;
  if (!XShapeQueryExtension(dpy, &shape_event, &shape_error)) return;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, self, &root, &parent, &children, &n) == 0) return;
  if (children != nullptr) XFree(children);
  if (parent == 0 || parent == root) return;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(dpy, self, parent, 0, 0, &x, &y, &child)) return;
  XShapeCombineShape(dpy, parent, ShapeInput, x, y, self, ShapeInput, ShapeSet);
  XFlush(dpy);
}

}  // namespace orvane::platform::shell
