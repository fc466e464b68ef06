#include "platform/shell/linux/backdrop.hpp"

// Before the X11 headers, whose macros (Status, None) would clash with it.
#include "platform/screen/linux/x11_compose.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

namespace orvane::platform::shell {
namespace {

// The connection the backdrops are read over; opened once, main thread only.
x11::Connection* backdrop_connection() {
  static std::unique_ptr<x11::Connection> conn;
  static bool tried = false;
  if (conn && conn->dead()) conn.reset();
  if (!conn && !tried) {
    tried = true;
    conn = x11::Connection::open();
    if (conn && conn->has_composite) {
      // Automatic: the server still draws every window itself; only their contents stay
      // readable where other windows cover them.
      XCompositeRedirectSubwindows(conn->dpy(), conn->root(), CompositeRedirectAutomatic);
      (void)conn->sync_errors();
    }
  }
  return conn && conn->has_composite ? conn.get() : nullptr;
}

bool ours(x11::Connection& c, ::Window w, unsigned long pid) {
  const auto owner = c.long_property(w, c.atom("_NET_WM_PID"));
  return owner && !owner->empty() && owner->front() == pid;
}

// Whether a window stays above the ordinary ones: one the window manager does not manage,
// or one it keeps above.
bool kept_on_top(x11::Connection& c, ::Window w) {
  XWindowAttributes a;
  if (XGetWindowAttributes(c.dpy(), w, &a) != 0 && a.override_redirect) return true;
  const auto states = c.long_property(w, c.atom("_NET_WM_STATE"));
  const Atom above = c.atom("_NET_WM_STATE_ABOVE");
  if (!states) return false;
  for (unsigned long state : *states) {
    if (state == above) return true;
  }
  return false;
}

// Whether `w` is `top` or lies inside it (a window manager's frame holds the window it
// frames a level or two down).
bool holds(x11::Connection& c, ::Window top, ::Window w) {
  for (int depth = 0; depth < 4 && w != 0; ++depth) {
    if (w == top) return true;
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(c.dpy(), w, &root, &up, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (up == root) return false;
    w = up;
  }
  return false;
}

// Whether a window takes the pointer: its input region holds something (a window that lets
// the pointer through has an empty one).
bool takes_pointer(x11::Connection& c, ::Window w) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(c.dpy(), w, ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  return count > 0;
}

// The windows the picture for `self` leaves out: `self`, and this process's windows kept on
// top that change while it shows: those above it (the grid, the pointer effect, the HUDs
// over it), and those below it that let the pointer through and paint only parts of
// themselves (a HUD's panel, which moves). A window of ours below it that takes the pointer
// shows whole, as the screen shows it, and stays in the picture: the overlay's ink below a
// HUD that takes the pointer, lost marks too. Our ordinary windows (Settings, an editor)
// stay like any other program's. When `self` is not among the root's children, every
// window of ours kept on top is left out.
std::vector<std::uint32_t> own_windows(x11::Connection& c, std::uint32_t self) {
  std::vector<std::uint32_t> out;
  if (self != 0) out.push_back(self);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  ::Window root = 0, up = 0, *tops = nullptr;
  unsigned top_count = 0;
  if (XQueryTree(c.dpy(), c.root(), &root, &up, &tops, &top_count) == 0) return out;
  // The root's children go bottom to top; the one that holds `self` splits them.
  std::optional<unsigned> at;
  for (unsigned i = 0; i < top_count && self != 0; ++i) {
    if (holds(c, tops[i], static_cast<::Window>(self))) {
      at = i;
      break;
    }
  }
  for (unsigned i = 0; i < top_count; ++i) {
    if (at && i == *at) continue;
    const bool above = !at || i > *at;
    std::vector<::Window> level{tops[i]};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<::Window> next;
      for (::Window w : level) {
        if (ours(c, w, pid)) {
          if (kept_on_top(c, w) && (above || !takes_pointer(c, w))) {
            out.push_back(static_cast<std::uint32_t>(w));
          }
          continue;
        }
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(c.dpy(), w, &r, &parent, &children, &count) == 0) continue;
        next.insert(next.end(), children, children + count);
        if (children != nullptr) XFree(children);
      }
      level.swap(next);
    }
  }
  if (tops != nullptr) XFree(tops);
  (void)c.sync_errors();  // windows gone meanwhile
  return out;
}

}  // namespace

void prepare_backdrops() {
  (void)backdrop_connection();
}

GdkPixbuf* backdrop_without_own_windows(int x, int y, int w, int h, std::uint32_t self) {
  if (w <= 0 || h <= 0) return nullptr;
  x11::Connection* c = backdrop_connection();
  if (c == nullptr) return nullptr;
  // The root's own background, whatever set it: a window at the bottom of the stack that
  // shows its parent's background (on the screen it looks like the desktop itself), whose
  // contents the composed picture starts from.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixmap = ParentRelative;
  const ::Window desktop = XCreateWindow(
      c->dpy(), c->root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attrs);
  XLowerWindow(c->dpy(), desktop);
  XMapWindow(c->dpy(), desktop);
  (void)c->sync_errors();
  const ReadResult read = x11::compose_area(*c, ScreenRect{x, y, w, h}, own_windows(*c, self));
  XDestroyWindow(c->dpy(), desktop);
  (void)c->sync_errors();
  if (read.outcome != ReadResult::Outcome::picture || read.picture.width != w ||
      read.picture.height != h ||
      read.picture.bgra.size() < static_cast<std::size_t>(w) * h * 4) {
    return nullptr;
  }
  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (out == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(out);
  guchar* dst = gdk_pixbuf_get_pixels(out);
  const std::uint8_t* src = read.picture.bgra.data();
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* s = src + static_cast<std::size_t>(row) * w * 4;
    guchar* d = dst + static_cast<std::size_t>(row) * stride;
    for (int col = 0; col < w; ++col, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return out;
}

}  // namespace orvane::platform::shell
