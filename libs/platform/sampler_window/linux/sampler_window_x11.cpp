// The sampler window on X11: an override-redirect window over the root, the desktop read
// with XGetImage, pictures put with XPutImage.
#include "platform/sampler_window/sampler_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_resources.hpp"

// Xlib names its return type Status; the name is ours here.
#undef Status

namespace orvane::platform {
namespace {

using x11::Connection;

// The channel of pixel `p` under `mask`, scaled to 0..255.
std::uint8_t channel(unsigned long p, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
}

class X11SamplerWindow : public SamplerWindow {
 public:
  explicit X11SamplerWindow(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

  ~X11SamplerWindow() override {
    Display* dpy = conn_->dpy();
    if (!conn_->dead()) {
      if (image_ != nullptr) {
        image_->data = nullptr;  // the pixels belong to the caller
        XDestroyImage(image_);
      }
      if (gc_ != nullptr) XFreeGC(dpy, gc_);
      if (cursor_ != 0) XFreeCursor(dpy, cursor_);
      if (window_ != 0) XDestroyWindow(dpy, window_);
      XSync(dpy, False);
    }
  }

  Result<DesktopPicture> read_desktop() override {
    Display* dpy = conn_->dpy();
    DesktopPicture pic;
    pic.width = DisplayWidth(dpy, conn_->screen());
    pic.height = DisplayHeight(dpy, conn_->screen());
    x11::Image img(XGetImage(dpy, conn_->root(), 0, 0, static_cast<unsigned>(pic.width),
                             static_cast<unsigned>(pic.height), AllPlanes, ZPixmap));
    conn_->take_error();
    if (!img) return fail("the desktop could not be read");
    pic.bgrx.resize(std::size_t(pic.width) * pic.height * 4);
    const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                        img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                        img->blue_mask == 0xff;
    for (std::int32_t y = 0; y < pic.height; ++y) {
      std::uint8_t* dst = &pic.bgrx[std::size_t(y) * pic.width * 4];
      if (direct) {
        std::memcpy(dst, img->data + std::size_t(y) * img->bytes_per_line,
                    std::size_t(pic.width) * 4);
        continue;
      }
      for (std::int32_t x = 0; x < pic.width; ++x, dst += 4) {
        const unsigned long p = XGetPixel(img.get(), x, y);
        dst[0] = channel(p, img->blue_mask);
        dst[1] = channel(p, img->green_mask);
        dst[2] = channel(p, img->red_mask);
        dst[3] = 255;
      }
    }
    return pic;
  }

  std::optional<std::int32_t> dpi() override {
    Display* dpy = conn_->dpy();
    const int mm = DisplayWidthMM(dpy, conn_->screen());
    if (mm <= 0) return std::nullopt;
    return static_cast<std::int32_t>(DisplayWidth(dpy, conn_->screen()) * 25.4 / mm + 0.5);
  }

  std::optional<SamplerPoint> pointer() override {
    ::Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(conn_->dpy(), conn_->root(), &r, &c, &rx, &ry, &wx, &wy, &mask)) {
      return std::nullopt;
    }
    return SamplerPoint{rx, ry};
  }

  Result<std::uint32_t> show(const DesktopPicture& pic, const std::string& title,
                             const std::string& class_name) override {
    Display* dpy = conn_->dpy();
    const int screen = conn_->screen();
    Visual* visual = DefaultVisual(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    if (depth < 24) return fail("the screen has fewer than 24 bits per pixel");
    width_ = pic.width;
    height_ = pic.height;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(dpy, screen);
    attrs.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | KeyPressMask |
                       FocusChangeMask | StructureNotifyMask;
    cursor_ = XCreateFontCursor(dpy, XC_crosshair);
    attrs.cursor = cursor_;
    window_ = XCreateWindow(dpy, conn_->root(), pic.origin_x, pic.origin_y,
                            static_cast<unsigned>(pic.width), static_cast<unsigned>(pic.height), 0,
                            depth, InputOutput, visual,
                            CWOverrideRedirect | CWBackPixel | CWEventMask | CWCursor, &attrs);
    if (window_ == 0) return fail("the window could not be created");
    XStoreName(dpy, window_, title.c_str());
    std::string res_name = "orvane-colour-sampler";
    std::string res_class = class_name;
    XClassHint hint{res_name.data(), res_class.data()};
    XSetClassHint(dpy, window_, &hint);
    gc_ = XCreateGC(dpy, window_, 0, nullptr);
    image_ = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                          static_cast<unsigned>(pic.width), static_cast<unsigned>(pic.height), 32,
                          pic.width * 4);
    if (image_ == nullptr || gc_ == nullptr) return fail("the window could not be created");
    XMapRaised(dpy, window_);
    if (conn_->sync_errors() != 0 || conn_->dead()) {
      return fail("the window could not be created");
    }
    return static_cast<std::uint32_t>(window_);
  }

  void keep_in_front() override {
    Display* dpy = conn_->dpy();
    if (window_ == 0 || conn_->dead()) return;
    XRaiseWindow(dpy, window_);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus != window_) {
      // Refused while another client holds a grab; tried again on the next call.
      XSetInputFocus(dpy, window_, RevertToParent, CurrentTime);
      XGrabKeyboard(dpy, window_, True, GrabModeAsync, GrabModeAsync, CurrentTime);
      conn_->sync_errors();
    }
    XFlush(dpy);
  }

  void paint(std::span<const std::uint8_t> frame, SamplerRect r) override {
    if (image_ == nullptr || conn_->dead()) return;
    if (frame.size() < std::size_t(width_) * height_ * 4) return;
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    r.w = std::min(r.w, width_ - r.x);
    r.h = std::min(r.h, height_ - r.y);
    if (r.w <= 0 || r.h <= 0) return;
    image_->data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(frame.data()));
    XPutImage(conn_->dpy(), window_, gc_, image_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
              static_cast<unsigned>(r.h));
    image_->data = nullptr;
    XFlush(conn_->dpy());
  }

  std::optional<SamplerEvent> next_event(std::chrono::milliseconds wait) override {
    Display* dpy = conn_->dpy();
    if (conn_->dead()) return SamplerEvent{SamplerEvent::Kind::ended};
    if (XPending(dpy) == 0) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(wait.count()));
      if (conn_->dead()) return SamplerEvent{SamplerEvent::Kind::ended};
      if (XPending(dpy) == 0) return std::nullopt;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    SamplerEvent out;
    using Kind = SamplerEvent::Kind;
    switch (e.type) {
      case MapNotify:
        if (e.xmap.window != window_) return std::nullopt;
        out.kind = Kind::shown;
        return out;
      case DestroyNotify:
        if (e.xdestroywindow.window != window_) return std::nullopt;
        window_ = 0;
        out.kind = Kind::ended;
        return out;
      case Expose:
        out.kind = Kind::exposed;
        out.area = {e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height};
        return out;
      case MotionNotify:
        out.kind = Kind::moved;
        out.at = {e.xmotion.x, e.xmotion.y};
        return out;
      case ButtonPress:
        out.kind = Kind::pressed;
        out.at = {e.xbutton.x, e.xbutton.y};
        out.button = static_cast<int>(e.xbutton.button);
        return out;
      case KeyPress:
        if (XLookupKeysym(&e.xkey, 0) != XK_Escape) return std::nullopt;
        out.kind = Kind::escape;
        return out;
      case FocusIn:
        out.kind = Kind::focused;
        return out;
      case FocusOut:
        // Focus moving inside the window, or for a grab, is not another window coming forward.
        if (e.xfocus.mode != NotifyNormal || e.xfocus.detail == NotifyInferior) {
          return std::nullopt;
        }
        out.kind = Kind::focus_lost;
        return out;
      default:
        return std::nullopt;
    }
  }

 private:
  std::unique_ptr<Connection> conn_;
  ::Window window_ = 0;
  GC gc_ = nullptr;
  Cursor cursor_ = 0;
  XImage* image_ = nullptr;
  std::int32_t width_ = 0, height_ = 0;
};

}  // namespace

Result<std::unique_ptr<SamplerWindow>> x11_sampler_window() {
  auto conn = Connection::open();
  if (!conn) return fail("no X display to sample");
  return std::unique_ptr<SamplerWindow>(std::make_unique<X11SamplerWindow>(std::move(conn)));
}

}  // namespace orvane::platform
