// _NET_WM_ICON of a window, read over a connection of this service's own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

#include "platform/screen/linux/x11_resources.hpp"
#include "platform/window_icon/window_icon.hpp"

namespace orvane::platform {
namespace {

// Values of a property read at most (4 MiB of 32-bit items).
constexpr long kMaxItems = 1 << 20;

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

class X11WindowIcons : public WindowIcons {
 public:
  explicit X11WindowIcons(Display* dpy) : dpy_(dpy) {
    atom_ = XInternAtom(dpy_, "_NET_WM_ICON", False);
  }

  std::optional<IconPixels> icon(std::uint32_t window, std::size_t max_bytes) override {
    std::lock_guard lock(mu_);
    // A window that is gone answers BadWindow: no icon.
    auto* previous = XSetErrorHandler(ignore_errors);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(dpy_, window, atom_, 0, kMaxItems, False, XA_CARDINAL, &type,
                                      &format, &items, &after, &data);
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    x11::XMemory<unsigned char> held(data);
    if (rc != Success || !held) return std::nullopt;
    std::vector<std::uint32_t> values;
    if (type == XA_CARDINAL && format == 32) {
      // Xlib hands 32-bit items as longs.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.reserve(items);
      for (unsigned long i = 0; i < items; ++i)
        values.push_back(static_cast<std::uint32_t>(longs[i]));
    }
    return pick_net_wm_icon(values, max_bytes);
  }

 private:
  std::mutex mu_;
  Display* dpy_;
  Atom atom_ = None;
};

}  // namespace

std::shared_ptr<WindowIcons> x11_window_icons() {
  static std::once_flag once;
  static std::shared_ptr<WindowIcons>* icons = nullptr;
  std::call_once(once, [] {
    XInitThreads();
    Display* dpy = XOpenDisplay(nullptr);
    // Kept until the process ends.
    icons = new std::shared_ptr<WindowIcons>(dpy ? std::make_shared<X11WindowIcons>(dpy) : nullptr);
  });
  return *icons;
}

}  // namespace orvane::platform
