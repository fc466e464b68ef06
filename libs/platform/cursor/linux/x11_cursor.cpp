// The system cursor on X11: XFixes for the picture, the change notices and hiding, Xcursor
// for the theme's standard cursors, an input-only window for parking.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
// Xlib names its return type Status; the name is ours here.
#undef Status

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "orvane/base/thread.hpp"
#include "platform/cursor/cursor.hpp"
#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::platform {
namespace {

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};
using FixesImage = std::unique_ptr<XFixesCursorImage, XFreeDeleter>;
struct XcursorImageDeleter {
  void operator()(XcursorImage* p) const {
    if (p != nullptr) XcursorImageDestroy(p);
  }
};
using ThemeImage = std::unique_ptr<XcursorImage, XcursorImageDeleter>;

struct LegacyName {
  std::string_view css;
  std::array<std::string_view, 3> names;
};
// The X11 core-cursor names that themes also carry, for themes without the CSS names.
constexpr std::array<LegacyName, 14> kLegacyCursorNames{{
    {"default", {"left_ptr", "arrow", "top_left_arrow"}},
    {"text", {"xterm", "ibeam", ""}},
    {"wait", {"watch", "", ""}},
    {"progress", {"left_ptr_watch", "half-busy", ""}},
    {"crosshair", {"cross", "tcross", ""}},
    {"pointer", {"hand2", "hand1", "pointing_hand"}},
    {"help", {"question_arrow", "left_ptr_help", "whats_this"}},
    {"not-allowed", {"crossed_circle", "forbidden", "circle"}},
    {"move", {"fleur", "size_all", ""}},
    {"ns-resize", {"sb_v_double_arrow", "size_ver", "v_double_arrow"}},
    {"ew-resize", {"sb_h_double_arrow", "size_hor", "h_double_arrow"}},
    {"nesw-resize", {"fd_double_arrow", "size_bdiag", ""}},
    {"nwse-resize", {"bd_double_arrow", "size_fdiag", ""}},
    {"all-scroll", {"fleur", "size_all", ""}},
}};

// ARGB32 premultiplied (one long per pixel on the client side) to straight RGBA.
void unpremultiply_into(std::uint8_t* out, std::uint32_t argb) {
  const std::uint32_t a = argb >> 24;
  std::uint32_t r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  if (a != 0 && a != 255) {
    r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
    g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
    b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
  } else if (a == 0) {
    r = g = b = 0;
  }
  out[0] = static_cast<std::uint8_t>(r);
  out[1] = static_cast<std::uint8_t>(g);
  out[2] = static_cast<std::uint8_t>(b);
  out[3] = static_cast<std::uint8_t>(a);
}

double read_dpi_scale(Display* dpy) {
  const char* dpi_text = XGetDefault(dpy, "Xft", "dpi");
  if (dpi_text == nullptr) return 1.0;
  char* end = nullptr;
  const double dpi = std::strtod(dpi_text, &end);
  if (end == dpi_text || !std::isfinite(dpi) || dpi <= 0) return 1.0;
  return dpi / 96.0;
}

class X11CursorService final : public CursorService {
 public:
  X11CursorService(std::unique_ptr<x11::Connection> conn, int event_base)
      : conn_(std::move(conn)), event_base_(event_base) {
    XFixesSelectCursorInput(conn_->dpy(), conn_->root(), XFixesDisplayCursorNotifyMask);
    XFlush(conn_->dpy());
  }

  std::optional<CursorPicture> current_cursor(std::size_t max_bytes) override {
    std::lock_guard lock(mu_);
    drain_notices();
    FixesImage image(XFixesGetCursorImage(conn_->dpy()));
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    const std::size_t bytes = std::size_t(image->width) * image->height * 4;
    if (bytes > max_bytes) return std::nullopt;
    CursorPicture out;
    out.width = image->width;
    out.height = image->height;
    out.hot_x = image->xhot;
    out.hot_y = image->yhot;
    if (image->name != nullptr) out.name = image->name;
    out.rgba.resize(bytes);
    for (std::size_t i = 0; i < std::size_t(image->width) * image->height; ++i) {
      unpremultiply_into(out.rgba.data() + i * 4, static_cast<std::uint32_t>(image->pixels[i]));
    }
    return out;
  }

  std::optional<std::uint32_t> cursor_serial() override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return std::nullopt;
    drain_notices();
    return serial_;
  }

  double dpi_scale() override {
    std::lock_guard lock(mu_);
    return read_dpi_scale(conn_->dpy());
  }

  std::uint32_t cursor_size() override {
    std::lock_guard lock(mu_);
    const int size = XcursorGetDefaultSize(conn_->dpy());
    return size > 0 ? static_cast<std::uint32_t>(size) : 0;
  }

  std::optional<CursorPicture> theme_cursor(std::string_view css_name) override {
    std::lock_guard lock(mu_);
    const char* theme = XcursorGetTheme(conn_->dpy());
    const int size = XcursorGetDefaultSize(conn_->dpy());
    std::vector<std::string_view> names{css_name};
    for (auto legacy : legacy_cursor_names(css_name)) names.push_back(legacy);
    for (auto name : names) {
      ThemeImage image(XcursorLibraryLoadImage(std::string(name).c_str(), theme, size));
      if (!image || image->width == 0 || image->height == 0) continue;
      CursorPicture out;
      out.width = image->width;
      out.height = image->height;
      out.hot_x = image->xhot;
      out.hot_y = image->yhot;
      out.name = std::string(name);
      out.rgba.resize(std::size_t(out.width) * out.height * 4);
      for (std::size_t i = 0; i < std::size_t(out.width) * out.height; ++i) {
        unpremultiply_into(out.rgba.data() + i * 4, image->pixels[i]);
      }
      return out;
    }
    return std::nullopt;
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() override {
    std::lock_guard lock(mu_);
    ::Window root_back = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(conn_->dpy(), conn_->root(), &root_back, &child, &rx, &ry, &wx, &wy,
                       &mask)) {
      return std::nullopt;
    }
    return std::pair{rx, ry};
  }

 private:
  // Takes every queued cursor notice; the last one's serial names the cursor showing now.
  void drain_notices() {
    Display* dpy = conn_->dpy();
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == event_base_ + XFixesCursorNotify) {
        serial_ = reinterpret_cast<XFixesCursorNotifyEvent*>(&ev)->cursor_serial;
      }
    }
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
  int event_base_ = 0;
  std::uint32_t serial_ = 0;
};

// The connection that holds the hide, opened on first use and never closed by us.
struct HideConnection {
  std::mutex mu;
  Display* dpy = nullptr;
  bool tried = false;
  bool hidden = false;
};
HideConnection& hide_connection() {
  static HideConnection* c = new HideConnection();  // lives until the process ends
  return *c;
}

class X11CursorPark final : public CursorPark {
 public:
  explicit X11CursorPark(std::function<bool()> parked) {
    thread_ = base::OwnedThread(
        "orvane-cursor-park",
        [parked = std::move(parked)](const base::CancelToken& stop) { run(parked, stop); });
  }

 private:
  static void run(const std::function<bool()>& parked, const base::CancelToken& stop) {
    // A connection whose errors are kept, never ending the process.
    auto conn = x11::Connection::open();
    if (!conn) return;
    Display* dpy = conn->dpy();
    const int screen = conn->screen();
    const ::Window root = conn->root();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    // An empty cursor: a 1x1 pixmap cursor whose mask is clear.
    const char empty_bits[1] = {0};
    Pixmap blank = XCreateBitmapFromData(dpy, root, empty_bits, 1, 1);
    XColor black{};
    attrs.cursor = XCreatePixmapCursor(dpy, blank, blank, &black, &black, 0, 0);
    XFreePixmap(dpy, blank);
    const ::Window window = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                          CWOverrideRedirect | CWCursor, &attrs);
    XStoreName(dpy, window, "OrvaneCursorPark");
    XFlush(dpy);
    bool applied = false;
    while (!stop.cancelled()) {
      const bool want = parked();
      if (want != applied) {
        if (want) {
          XMoveResizeWindow(dpy, window, 0, 0, DisplayWidth(dpy, screen),
                            DisplayHeight(dpy, screen));
          XMapRaised(dpy, window);
        } else {
          XUnmapWindow(dpy, window);
        }
        applied = want;
      } else if (applied) {
        XRaiseWindow(dpy, window);
      }
      XSync(dpy, False);
      if (conn->dead()) return;
      if (stop.wait_for(std::chrono::milliseconds(applied ? 8 : 100))) break;
    }
    XDestroyWindow(dpy, window);
    XFreeCursor(dpy, attrs.cursor);
    XSync(dpy, False);
  }

  base::OwnedThread thread_;
};

}  // namespace

bool cursor_name_matches(std::string_view name, std::string_view css_name) {
  if (name.empty()) return false;
  if (name == css_name) return true;
  for (auto legacy : legacy_cursor_names(css_name)) {
    if (legacy == name) return true;
  }
  return false;
}

std::vector<std::string_view> legacy_cursor_names(std::string_view css_name) {
  std::vector<std::string_view> out;
  for (const auto& row : kLegacyCursorNames) {
    if (row.css != css_name) continue;
    for (auto n : row.names) {
      if (!n.empty()) out.push_back(n);
    }
  }
  return out;
}

Result<std::shared_ptr<CursorService>> x11_cursor_service() {
  auto conn = x11::Connection::open();
  if (!conn) return fail("no X display for the cursor");
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(conn->dpy(), &event_base, &error_base)) {
    return fail("the X server has no XFixes extension");
  }
  int major = 0, minor = 0;
  XFixesQueryVersion(conn->dpy(), &major, &minor);
  if (major < 2) return fail("the X server has no XFixes extension");
  return std::shared_ptr<CursorService>(
      std::make_shared<X11CursorService>(std::move(conn), event_base));
}

Status x11_set_cursor_hidden(bool hidden) {
  HideConnection& c = hide_connection();
  std::lock_guard lock(c.mu);
  if (!c.tried) {
    c.tried = true;
    c.dpy = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (c.dpy != nullptr && (!XFixesQueryExtension(c.dpy, &event_base, &error_base) ||
                             !XFixesQueryVersion(c.dpy, &major, &minor) || major < 4)) {
      XCloseDisplay(c.dpy);
      c.dpy = nullptr;
    }
  }
  if (c.dpy == nullptr) return fail("no X display with XFixes 4 to hide the cursor on");
  if (hidden == c.hidden) return {};
  const ::Window root = DefaultRootWindow(c.dpy);
  if (hidden) {
    XFixesHideCursor(c.dpy, root);
  } else {
    XFixesShowCursor(c.dpy, root);
  }
  XSync(c.dpy, False);
  c.hidden = hidden;
  return {};
}

Result<std::unique_ptr<CursorPark>> start_x11_cursor_park(std::function<bool()> parked) {
  if (std::getenv("DISPLAY") == nullptr) return fail("no X display to park the pointer on");
  return std::unique_ptr<CursorPark>(std::make_unique<X11CursorPark>(std::move(parked)));
}

}  // namespace orvane::platform
