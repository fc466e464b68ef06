// Virtual monitors through RandR 1.5: a monitor named after its device path is set on a
// spare output (one with no screen connected) where there is one, else as a monitor of no
// output, placed right of the others; the screen is grown to hold it where the server
// allows (Xvfb keeps its size and lists the monitor beside it, blank).
#include <algorithm>
#include <mutex>

#include "platform/local_input/virtual_displays.hpp"
#include "platform/screen/linux/x11_connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#undef Status

namespace orvane::platform {
namespace {

class X11VirtualDisplays : public VirtualDisplayServer {
 public:
  explicit X11VirtualDisplays(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {}

  bool can_add() override {
    std::lock_guard lock(mu_);
    return conn_->has_randr_monitors;
  }

  std::vector<ServerMonitor> monitors() override {
    std::lock_guard lock(mu_);
    std::vector<ServerMonitor> out;
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(conn_->dpy(), conn_->root(), False, &n);
    for (int i = 0; list != nullptr && i < n; ++i) {
      out.push_back(ServerMonitor{conn_->atom_name(list[i].name),
                                  {list[i].x, list[i].y, list[i].width, list[i].height},
                                  true, list[i].primary != 0});
    }
    if (list != nullptr) XRRFreeMonitors(list);
    return out;
  }

  Status add_monitor(const std::string& name, std::uint32_t width, std::uint32_t height) override {
    std::lock_guard lock(mu_);
    Display* dpy = conn_->dpy();
    if (!conn_->has_randr_monitors) return fail("this display server takes no monitors");
    const RROutput output = spare_output();
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, conn_->root(), False, &n);
    int right = 0, bottom = 0;
    for (int i = 0; list != nullptr && i < n; ++i) {
      right = std::max(right, list[i].x + list[i].width);
      bottom = std::max(bottom, list[i].y + list[i].height);
    }
    if (list != nullptr) XRRFreeMonitors(list);
    const int screen = conn_->screen();
    const int new_w = right + static_cast<int>(width);
    const int new_h = std::max(bottom, static_cast<int>(height));
    const double mm = 25.4 / 96.0;
    (void)screen;
    // A server that cannot grow its screen refuses this; the monitor is set all the same.
    conn_->take_error();
    XRRSetScreenSize(dpy, conn_->root(), new_w, new_h, static_cast<int>(new_w * mm),
                     static_cast<int>(new_h * mm));
    (void)conn_->sync_errors();
    XRRMonitorInfo* info = XRRAllocateMonitor(dpy, output == None ? 0 : 1);
    info->name = conn_->atom(name.c_str());
    info->x = right;
    info->y = 0;
    info->width = static_cast<int>(width);
    info->height = static_cast<int>(height);
    info->mwidth = static_cast<int>(width * mm);
    info->mheight = static_cast<int>(height * mm);
    if (output != None) info->outputs[0] = output;
    XRRSetMonitor(dpy, conn_->root(), info);
    XRRFreeMonitors(info);
    if (int code = conn_->sync_errors(); code != 0) {
      return fail("the display server refused the monitor (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status remove_monitor(const std::string& name) override {
    std::lock_guard lock(mu_);
    XRRDeleteMonitor(conn_->dpy(), conn_->root(), conn_->atom(name.c_str()));
    if (int code = conn_->sync_errors(); code != 0) {
      return fail("the monitor could not be removed (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status switch_off(const std::string& device_path) override {
    std::lock_guard lock(mu_);
    Display* dpy = conn_->dpy();
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, conn_->root());
    if (res == nullptr) return fail("the screen resources would not read");
    bool done = false;
    for (int i = 0; i < res->noutput && !done; ++i) {
      XRROutputInfo* out = XRRGetOutputInfo(dpy, res, res->outputs[i]);
      if (out != nullptr && out->crtc != None && device_path == out->name) {
        XRRSetCrtcConfig(dpy, res, out->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        done = true;
      }
      if (out != nullptr) XRRFreeOutputInfo(out);
    }
    XRRFreeScreenResources(res);
    if (!done) return fail("no such display is on");
    if (int code = conn_->sync_errors(); code != 0) {
      return fail("the display would not switch off (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status move_monitor(const std::string& device_path, std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    if (x < 0 || y < 0) return fail("the screen has no room left of or above its origin");
    Display* dpy = conn_->dpy();
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, conn_->root(), False, &n);
    XRRMonitorInfo* found = nullptr;
    int right = x, bottom = y;
    for (int i = 0; list != nullptr && i < n; ++i) {
      if (conn_->atom_name(list[i].name) == device_path) {
        found = &list[i];
        right = std::max(right, x + list[i].width);
        bottom = std::max(bottom, y + list[i].height);
      } else {
        right = std::max(right, list[i].x + list[i].width);
        bottom = std::max(bottom, list[i].y + list[i].height);
      }
    }
    if (found == nullptr) {
      if (list != nullptr) XRRFreeMonitors(list);
      return fail(ErrorKind::not_found, "no such monitor");
    }
    if (right > DisplayWidth(dpy, conn_->screen()) || bottom > DisplayHeight(dpy, conn_->screen())) {
      const double mm = 25.4 / 96.0;
      const int w = std::max(right, DisplayWidth(dpy, conn_->screen()));
      const int h = std::max(bottom, DisplayHeight(dpy, conn_->screen()));
      XRRSetScreenSize(dpy, conn_->root(), w, h, static_cast<int>(w * mm), static_cast<int>(h * mm));
    }
    found->x = x;
    found->y = y;
    XRRSetMonitor(dpy, conn_->root(), found);
    XRRFreeMonitors(list);
    if (int code = conn_->sync_errors(); code != 0) {
      return fail("the display server would not move the monitor (X error " +
                  std::to_string(code) + ")");
    }
    return {};
  }

 private:
  // An output without a screen connected that no monitor uses yet; None when there is none.
  RROutput spare_output() {
    Display* dpy = conn_->dpy();
    if (!conn_->has_randr_monitors) return None;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, conn_->root());
    if (res == nullptr) return None;
    RROutput found = None;
    for (int i = 0; i < res->noutput && found == None; ++i) {
      XRROutputInfo* out = XRRGetOutputInfo(dpy, res, res->outputs[i]);
      if (out != nullptr && out->connection == RR_Disconnected) found = res->outputs[i];
      if (out != nullptr) XRRFreeOutputInfo(out);
    }
    XRRFreeScreenResources(res);
    return found;
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
};

}  // namespace

Result<std::shared_ptr<VirtualDisplayServer>> x11_virtual_display_server() {
  auto conn = x11::Connection::open();
  if (!conn) return fail("no X display to add monitors to");
  return std::shared_ptr<VirtualDisplayServer>(std::make_shared<X11VirtualDisplays>(std::move(conn)));
}

}  // namespace orvane::platform
