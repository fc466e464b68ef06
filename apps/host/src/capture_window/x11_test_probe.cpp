#include "capture_window/x11_test_probe.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::capture_window::testing {

std::optional<std::uint32_t> pixel_of(std::uint32_t xid, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<std::uint32_t> out;
  if (XImage* image = XGetImage(d, xid, x, y, 1, 1, AllPlanes, ZPixmap)) {
    out = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return out;
}

bool send_delete_request(std::uint32_t xid) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, xid, False, NoEventMask, &e) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

}  // namespace orvane::capture_window::testing
