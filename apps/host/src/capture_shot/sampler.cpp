#include "capture_shot/sampler.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "orvane/base/log.hpp"

namespace orvane::capture_shot {
namespace {

constexpr std::string_view kTarget = "orvane::sampler::imp";
constexpr std::int32_t kSampled = 17;
constexpr int kTickMs = 200;

void frame_rect(std::span<std::uint8_t> px, std::int32_t w, std::int32_t h, std::int32_t x0,
                std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint8_t v) {
  auto put = [&](std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  };
  // One pixel wide, inside the rectangle [x0, x1) × [y0, y1).
  for (std::int32_t x = x0; x < x1; ++x) {
    put(x, y0);
    put(x, y1 - 1);
  }
  for (std::int32_t y = y0; y < y1; ++y) {
    put(x0, y);
    put(x1 - 1, y);
  }
}

std::int32_t display_dpi(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  const int mm = DisplayWidthMM(dpy, screen);
  if (mm <= 0) return 0;
  return static_cast<std::int32_t>(DisplayWidth(dpy, screen) * 25.4 / mm + 0.5);
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

// Reads the root window into BGRX.
bool read_desktop(Display* dpy, Window root, SamplerSnapshot& snap) {
  XImage* img = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(snap.width),
                          static_cast<unsigned>(snap.height), AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  snap.bgrx.resize(std::size_t(snap.width) * snap.height * 4);
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                      img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                      img->blue_mask == 0xff;
  for (std::int32_t y = 0; y < snap.height; ++y) {
    std::uint8_t* dst = &snap.bgrx[std::size_t(y) * snap.width * 4];
    if (direct) {
      std::memcpy(dst, img->data + std::size_t(y) * img->bytes_per_line,
                  std::size_t(snap.width) * 4);
      continue;
    }
    for (std::int32_t x = 0; x < snap.width; ++x, dst += 4) {
      const unsigned long p = XGetPixel(img, x, y);
      auto channel = [&](unsigned long mask) -> std::uint8_t {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
      };
      dst[0] = channel(img->blue_mask);
      dst[1] = channel(img->green_mask);
      dst[2] = channel(img->red_mask);
      dst[3] = 255;
    }
  }
  XDestroyImage(img);
  return true;
}

struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};

Rect loupe_rect(const LoupeGeometry& g) {
  return {g.lx - 2, g.ly - 2, g.side + 4, g.side + 4};
}

class SamplerWindow {
 public:
  SamplerWindow(Display* dpy, SamplerSnapshot snap) : dpy_(dpy), snap_(std::move(snap)) {
    frame_ = snap_.bgrx;
  }
  ~SamplerWindow() {
    if (image_ != nullptr) {
      image_->data = nullptr;  // the pixels belong to frame_
      XDestroyImage(image_);
    }
    if (gc_ != nullptr) XFreeGC(dpy_, gc_);
    if (cursor_ != 0) XFreeCursor(dpy_, cursor_);
    if (window_ != 0) XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
  }

  bool create() {
    const int screen = DefaultScreen(dpy_);
    Visual* visual = DefaultVisual(dpy_, screen);
    const int depth = DefaultDepth(dpy_, screen);
    if (depth < 24) return false;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(dpy_, screen);
    attrs.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | KeyPressMask |
                       FocusChangeMask | StructureNotifyMask;
    cursor_ = XCreateFontCursor(dpy_, XC_crosshair);
    attrs.cursor = cursor_;
    window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), snap_.origin_x, snap_.origin_y,
                            static_cast<unsigned>(snap_.width), static_cast<unsigned>(snap_.height),
                            0, depth, InputOutput, visual,
                            CWOverrideRedirect | CWBackPixel | CWEventMask | CWCursor, &attrs);
    if (window_ == 0) return false;
    XStoreName(dpy_, window_, "Orvane colour sampler");
    XClassHint hint{const_cast<char*>("orvane-colour-sampler"), const_cast<char*>(kSamplerClass)};
    XSetClassHint(dpy_, window_, &hint);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    image_ =
        XCreateImage(dpy_, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                     reinterpret_cast<char*>(frame_.data()), static_cast<unsigned>(snap_.width),
                     static_cast<unsigned>(snap_.height), 32, snap_.width * 4);
    if (image_ == nullptr || gc_ == nullptr) return false;
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
    return true;
  }

  Window id() const { return window_; }

  std::optional<std::string> run(const SamplerOptions& options) {
    // The pointer where it is now, if it can be read.
    Window r, c;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(dpy_, DefaultRootWindow(dpy_), &r, &c, &rx, &ry, &wx, &wy, &mask)) {
      move_to(rx, ry);
    }
    bool shown = false;
    bool focused = false;
    std::optional<std::string> result;
    const int fd = ConnectionNumber(dpy_);
    auto last_tick = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    for (;;) {
      if (std::chrono::steady_clock::now() - last_tick >= std::chrono::milliseconds(kTickMs)) {
        last_tick = std::chrono::steady_clock::now();
        keep_in_front();
      }
      if (XPending(dpy_) == 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, kTickMs);
        if (XPending(dpy_) == 0) continue;
      }
      XEvent e;
      XNextEvent(dpy_, &e);
      switch (e.type) {
        case MapNotify:
          if (!shown) {
            shown = true;
            keep_in_front();
            if (options.on_shown) options.on_shown(static_cast<std::uint32_t>(window_));
          }
          break;
        case Expose:
          put(Rect{e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height});
          break;
        case MotionNotify:
          move_to(snap_.origin_x + e.xmotion.x, snap_.origin_y + e.xmotion.y);
          break;
        case ButtonPress:
          if (e.xbutton.button == Button1) {
            result = colour_at(snap_, e.xbutton.x, e.xbutton.y);
            return result;
          }
          if (e.xbutton.button == Button3) return std::nullopt;
          break;
        case KeyPress:
          if (XLookupKeysym(&e.xkey, 0) == XK_Escape) return std::nullopt;
          break;
        case FocusIn:
          focused = true;
          break;
        case FocusOut:
          if (focused && e.xfocus.mode == NotifyNormal && e.xfocus.detail != NotifyInferior) {
            log::debug(kTarget, "sampler: another app came forward; the loupe stands down");
            return std::nullopt;
          }
          break;
        default:
          break;
      }
    }
  }

 private:
  void keep_in_front() {
    XRaiseWindow(dpy_, window_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus != window_) {
      auto* previous = XSetErrorHandler(ignore_errors);
      XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
      XGrabKeyboard(dpy_, window_, True, GrabModeAsync, GrabModeAsync, CurrentTime);
      XSync(dpy_, False);
      XSetErrorHandler(previous);
    }
    XFlush(dpy_);
  }

  void put(Rect r) {
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    r.w = std::min(r.w, snap_.width - r.x);
    r.h = std::min(r.h, snap_.height - r.y);
    if (r.w <= 0 || r.h <= 0) return;
    XPutImage(dpy_, window_, gc_, image_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
              static_cast<unsigned>(r.h));
  }

  void restore(Rect r) {
    for (std::int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, snap_.height); ++y) {
      const std::int32_t x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, snap_.width);
      if (x1 <= x0) continue;
      const std::size_t at = (std::size_t(y) * snap_.width + x0) * 4;
      std::memcpy(&frame_[at], &snap_.bgrx[at], std::size_t(x1 - x0) * 4);
    }
  }

  void move_to(std::int32_t screen_x, std::int32_t screen_y) {
    const std::int32_t dx = screen_x - snap_.origin_x, dy = screen_y - snap_.origin_y;
    const LoupeGeometry g =
        loupe_geometry(dx, dy, snap_.width, snap_.height, loupe_cell(display_dpi(dpy_)));
    if (loupe_) {
      restore(loupe_rect(*loupe_));
      put(loupe_rect(*loupe_));
    }
    draw_loupe(snap_, g, frame_);
    put(loupe_rect(g));
    loupe_ = g;
    XFlush(dpy_);
  }

  Display* dpy_;
  SamplerSnapshot snap_;
  std::vector<std::uint8_t> frame_;  // the snapshot with the loupe drawn in
  Window window_ = 0;
  GC gc_ = nullptr;
  Cursor cursor_ = 0;
  XImage* image_ = nullptr;
  std::optional<LoupeGeometry> loupe_;
};

}  // namespace

std::optional<std::string> colour_at(const SamplerSnapshot& s, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return std::nullopt;
  const std::size_t at = (std::size_t(y) * s.width + x) * 4;
  if (at + 3 >= s.bgrx.size()) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", s.bgrx[at + 2], s.bgrx[at + 1], s.bgrx[at]);
  return std::string(text);
}

std::int32_t loupe_cell(std::optional<std::int32_t> dpi) {
  if (!dpi) return 8;
  const std::int32_t cell = *dpi / 12;
  return cell < 9 ? std::max(cell, 8) : cell;
}

LoupeGeometry loupe_geometry(std::int32_t dx, std::int32_t dy, std::int32_t width,
                             std::int32_t height, std::int32_t cell) {
  LoupeGeometry g;
  g.cell = cell;
  g.side = kSampled * cell;
  g.sx = dx - 8 < 0 ? 0 : std::min(dx - 8, width - kSampled);
  g.sy = dy - 8 < 0 ? 0 : std::min(dy - 8, height - kSampled);
  g.lx = dx + 19 * cell <= width ? dx + 2 * cell : dx - 19 * cell;
  if (g.lx <= 0) g.lx = 0;
  g.ly = dy + 19 * cell <= height ? dy + 2 * cell : dy - 19 * cell;
  if (g.ly <= 0) g.ly = 0;
  g.marker_x = g.lx + (dx - g.sx) * cell;
  g.marker_y = g.ly + (dy - g.sy) * cell;
  return g;
}

void draw_loupe(const SamplerSnapshot& s, const LoupeGeometry& g, std::span<std::uint8_t> px) {
  const std::int32_t w = s.width, h = s.height;
  if (px.size() < std::size_t(w) * h * 4) return;
  for (std::int32_t oy = 0; oy < g.side; ++oy) {
    const std::int32_t y = g.ly + oy;
    if (y < 0 || y >= h) continue;
    const std::int32_t srow = std::min(g.sy + oy / g.cell, h - 1);
    for (std::int32_t ox = 0; ox < g.side; ++ox) {
      const std::int32_t x = g.lx + ox;
      if (x < 0 || x >= w) continue;
      const std::int32_t scol = std::min(g.sx + ox / g.cell, w - 1);
      std::memcpy(&px[(std::size_t(y) * w + x) * 4], &s.bgrx[(std::size_t(srow) * w + scol) * 4],
                  4);
    }
  }
  frame_rect(px, w, h, g.lx - 2, g.ly - 2, g.lx + g.side + 2, g.ly + g.side + 2, 0);
  frame_rect(px, w, h, g.lx - 1, g.ly - 1, g.lx + g.side + 1, g.ly + g.side + 1, 255);
  frame_rect(px, w, h, g.marker_x - 1, g.marker_y - 1, g.marker_x + g.cell + 1,
             g.marker_y + g.cell + 1, 0);
  frame_rect(px, w, h, g.marker_x, g.marker_y, g.marker_x + g.cell, g.marker_y + g.cell, 255);
}

std::optional<std::string> run_colour_sampler(const SamplerOptions& options) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    log::warn(kTarget, "sampler: the desktop could not be read");
    return std::nullopt;
  }
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{dpy};
  const int screen = DefaultScreen(dpy);
  SamplerSnapshot snap;
  snap.width = DisplayWidth(dpy, screen);
  snap.height = DisplayHeight(dpy, screen);
  if (!(snap.width > 16 && snap.height > 16) || !read_desktop(dpy, RootWindow(dpy, screen), snap)) {
    log::warn(kTarget, "sampler: the desktop could not be read");
    return std::nullopt;
  }
  SamplerWindow window(dpy, std::move(snap));
  if (!window.create()) {
    log::error(kTarget, "sampler: the loupe window could not be created");
    return std::nullopt;
  }
  return window.run(options);
}

}  // namespace orvane::capture_shot
