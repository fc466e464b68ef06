#include "platform/shell/linux/backdrop.hpp"

// Before the X11 headers, whose macros (Status, None) would clash with it.
#include "platform/screen/linux/x11_compose.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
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
// The desktop is read a level at a time, every window of a level asked at once: with a
// question per window the look took most of the main loop's time on a busy machine.
std::vector<std::uint32_t> own_windows(x11::Connection& c, std::uint32_t self) {
  std::vector<std::uint32_t> out;
  if (self != 0) out.push_back(self);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  const auto root_tree = x11::trees_of(c, {c.root()}).front();
  if (!root_tree) return out;
  const std::vector<::Window>& tops = root_tree->children;  // bottom to top
  // The root's child that holds `self` splits them.
  std::optional<std::size_t> at;
  if (self != 0) {
    // Our window, or the window manager's frame that holds it.
    if (const ::Window top = x11::top_level_of(c, static_cast<::Window>(self)); top != 0) {
      const auto it = std::find(tops.begin(), tops.end(), top);
      if (it != tops.end()) at = static_cast<std::size_t>(it - tops.begin());
    }
  }
  struct Look {
    ::Window window;
    bool above;  // above `self`
  };
  std::vector<Look> level;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    if (!at || i != *at) level.push_back({tops[i], !at || i > *at});
  }
  const Atom pid_atom = c.atom("_NET_WM_PID");
  const Atom state_atom = c.atom("_NET_WM_STATE");
  const Atom above_atom = c.atom("_NET_WM_STATE_ABOVE");
  auto ids = [](const std::vector<Look>& looks) {
    std::vector<::Window> out;
    for (const Look& l : looks) out.push_back(l.window);
    return out;
  };
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    const auto owners = x11::long_properties(c, ids(level), pid_atom);
    std::vector<Look> mine, others;
    for (std::size_t k = 0; k < level.size(); ++k) {
      const bool is_mine = owners[k] && !owners[k]->empty() && owners[k]->front() == pid;
      (is_mine ? mine : others).push_back(level[k]);
    }
    // Ours: left out when kept above the ordinary windows (one the window manager does not
    // manage, or one it keeps above) and above `self`, or below it letting the pointer
    // through.
    if (!mine.empty()) {
      const auto looks = x11::looks_of(c, ids(mine));
      const auto states = x11::long_properties(c, ids(mine), state_atom);
      for (std::size_t k = 0; k < mine.size(); ++k) {
        bool kept = looks[k] && looks[k]->override_redirect;
        if (!kept && states[k]) {
          kept = std::find(states[k]->begin(), states[k]->end(), above_atom) != states[k]->end();
        }
        if (kept && (mine[k].above || !takes_pointer(c, mine[k].window))) {
          out.push_back(static_cast<std::uint32_t>(mine[k].window));
        }
      }
    }
    // Other windows: what they hold is looked at next (a window manager's frame holds the
    // window it frames).
    if (depth == 2) break;
    const auto trees = x11::trees_of(c, ids(others));
    std::vector<Look> next;
    for (std::size_t k = 0; k < others.size(); ++k) {
      if (!trees[k]) continue;
      for (::Window child : trees[k]->children) next.push_back({child, others[k].above});
    }
    level.swap(next);
  }
  // Errors of windows gone meanwhile are taken by the look's own sync, which follows.
  return out;
}

}  // namespace

void prepare_backdrops() {
  (void)backdrop_connection();
}

namespace {

// The area composed from the desktop's background and the windows, without `self` and the
// windows of ours that own_windows leaves out; none when it cannot be.
std::optional<ReadResult> compose_without_own_windows(x11::Connection& c, int x, int y, int w,
                                                      int h, std::uint32_t self) {
  // The root's own background, whatever set it: a window at the bottom of the stack that
  // shows its parent's background (on the screen it looks like the desktop itself), whose
  // contents the composed picture starts from.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixmap = ParentRelative;
  const ::Window desktop = XCreateWindow(c.dpy(), c.root(), x, y, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attrs);
  XLowerWindow(c.dpy(), desktop);
  XMapWindow(c.dpy(), desktop);
  // The server reads the area after it has mapped the window (the requests go in order), and
  // the look begins by taking the errors of everything sent before it.
  ReadResult read = x11::compose_area(c, ScreenRect{x, y, w, h}, own_windows(c, self));
  XDestroyWindow(c.dpy(), desktop);
  XFlush(c.dpy());  // its errors, if any, are taken by the next look's sync
  if (read.outcome != ReadResult::Outcome::picture || read.picture.width != w ||
      read.picture.height != h ||
      read.picture.bgra.size() < static_cast<std::size_t>(w) * h * 4) {
    return std::nullopt;
  }
  return read;
}

// Copies BGRA pixels, `w` by `h`, into `out` (RGB, no alpha) at (at_x, at_y).
void copy_into(GdkPixbuf* out, const std::uint8_t* src, int w, int h, int at_x, int at_y) {
  const int stride = gdk_pixbuf_get_rowstride(out);
  const int channels = gdk_pixbuf_get_n_channels(out);
  guchar* dst = gdk_pixbuf_get_pixels(out);
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* s = src + static_cast<std::size_t>(row) * w * 4;
    guchar* d = dst + static_cast<std::size_t>(at_y + row) * stride +
                static_cast<std::size_t>(at_x) * channels;
    for (int col = 0; col < w; ++col, s += 4, d += channels) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
}

}  // namespace

GdkPixbuf* backdrop_without_own_windows(int x, int y, int w, int h, std::uint32_t self) {
  if (w <= 0 || h <= 0) return nullptr;
  x11::Connection* c = backdrop_connection();
  if (c == nullptr) return nullptr;
  const auto read = compose_without_own_windows(*c, x, y, w, h, self);
  if (!read) return nullptr;
  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (out == nullptr) return nullptr;
  copy_into(out, read->picture.bgra.data(), w, h, 0, 0);
  return out;
}

std::vector<BackdropPart> read_backdrop_parts(const std::vector<RepaintedPart>& painted,
                                              const std::vector<std::uint32_t>& holders) {
  std::vector<BackdropPart> out;
  if (painted.empty() || holders.empty()) return out;
  // A connection of this thread's own, kept while it runs; the main thread's one keeps the
  // windows' contents readable.
  thread_local std::unique_ptr<x11::Connection> conn;
  if (conn && conn->dead()) conn.reset();
  if (!conn) conn = x11::Connection::open();
  if (!conn || !conn->has_composite) return out;
  x11::Connection& c = *conn;
  // Where each window stands in the stack, and where its origin lies on the screen.
  std::vector<::Window> asked;
  for (const auto& p : painted) asked.push_back(p.window);
  for (std::uint32_t h : holders) asked.push_back(h);
  const auto root_tree = x11::trees_of(c, {c.root()}).front();
  if (!root_tree) return out;
  const std::vector<::Window> tops = x11::top_levels_of(c, asked);
  const std::vector<::Window>& children = root_tree->children;  // bottom to top
  const auto place = [&](std::size_t i) {
    const auto it = std::find(children.begin(), children.end(), tops[i]);
    return tops[i] != 0 && it != children.end() ? static_cast<int>(it - children.begin()) : -1;
  };
  const auto origin = [&](::Window w) -> std::optional<std::pair<int, int>> {
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(c.dpy(), w, c.root(), 0, 0, &x, &y, &child)) return std::nullopt;
    return std::pair{x, y};
  };
  const auto looks = x11::looks_of(c, asked);
  std::vector<std::optional<std::pair<int, int>>> origins;
  for (::Window w : asked) origins.push_back(origin(w));
  for (std::size_t i = 0; i < painted.size(); ++i) {
    const int below = place(i);
    const auto& at = origins[i];
    if (below < 0 || !at) continue;
    const int px = at->first + painted[i].x, py = at->second + painted[i].y;
    for (std::size_t k = 0; k < holders.size(); ++k) {
      const std::size_t j = painted.size() + k;
      if (holders[k] == painted[i].window || place(j) <= below || !looks[j]) continue;
      const auto& held_at = origins[j];
      if (!held_at) continue;
      // Only the part the holder covers.
      const int left = std::max(px, held_at->first), top = std::max(py, held_at->second);
      const int right = std::min(px + painted[i].width, held_at->first + looks[j]->width);
      const int bottom = std::min(py + painted[i].height, held_at->second + looks[j]->height);
      if (right <= left || bottom <= top) continue;
      auto read = compose_without_own_windows(c, left, top, right - left, bottom - top, holders[k]);
      if (!read) continue;
      BackdropPart part;
      part.window = holders[k];
      part.origin_x = held_at->first;
      part.origin_y = held_at->second;
      part.x = left;
      part.y = top;
      part.width = right - left;
      part.height = bottom - top;
      part.bgra.assign(read->picture.bgra.data(),
                       read->picture.bgra.data() + read->picture.bgra.size());
      out.push_back(std::move(part));
    }
  }
  return out;
}

bool paint_backdrop_part(GdkPixbuf* backdrop, const BackdropPart& part) {
  if (backdrop == nullptr || part.width <= 0 || part.height <= 0) return false;
  const int at_x = part.x - part.origin_x, at_y = part.y - part.origin_y;
  if (at_x < 0 || at_y < 0 || at_x + part.width > gdk_pixbuf_get_width(backdrop) ||
      at_y + part.height > gdk_pixbuf_get_height(backdrop) ||
      part.bgra.size() < static_cast<std::size_t>(part.width) * part.height * 4) {
    return false;
  }
  copy_into(backdrop, part.bgra.data(), part.width, part.height, at_x, at_y);
  return true;
}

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
