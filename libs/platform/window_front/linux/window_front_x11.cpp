// Bringing a window to the front on X11, over a connection of the call's own. The window
// manager does the activation (it alone may change the focus and the stacking of managed
// windows); this side asks it and reads the answer back from the root window. The readings of
// the active window share one connection, kept open: opening one costs several round trips.
#include "platform/window_front/window_front.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::platform {
namespace {

using x11::Connection;

// How long the window manager has to make the window active.
constexpr auto kFrontWait = std::chrono::milliseconds(1000);
constexpr auto kFrontLook = std::chrono::milliseconds(20);

bool window_exists(Connection& c, ::Window w) {
  XWindowAttributes attributes{};
  const bool read = XGetWindowAttributes(c.dpy(), w, &attributes) != 0;
  return c.sync_errors() == 0 && read;
}

// Whether a window manager is running that takes _NET_ACTIVE_WINDOW requests.
bool manager_activates(Connection& c) {
  auto check = c.long_property(c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"));
  if (!check || check->empty() || check->front() == 0) return false;
  auto supported = c.long_property(c.root(), c.atom("_NET_SUPPORTED"));
  c.take_error();
  if (!supported) return false;
  const Atom active = c.atom("_NET_ACTIVE_WINDOW");
  return std::find(supported->begin(), supported->end(), active) != supported->end();
}

::Window active_window_of(Connection& c) {
  auto active = c.long_property(c.root(), c.atom("_NET_ACTIVE_WINDOW"));
  c.take_error();
  return active && !active->empty() ? static_cast<::Window>(active->front()) : 0;
}

class X11WindowFront final : public WindowFront {
 public:
  // The readings' connection is opened here, at start-up, not at the first reading.
  X11WindowFront() : reader_(Connection::open()) {}

  FrontResult bring_to_front(std::uint32_t window) override {
    if (window == 0) return FrontResult::not_found;
    auto conn = Connection::open();
    if (!conn) return FrontResult::not_found;
    Connection& c = *conn;
    const ::Window w = window;
    if (!window_exists(c, w)) return FrontResult::not_found;
    if (!manager_activates(c)) return FrontResult::unsupported;
    if (active_window_of(c) == w) return FrontResult::activated;

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.serial = 0;
    request.xclient.send_event = True;
    request.xclient.display = c.dpy();
    request.xclient.window = w;
    request.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
    request.xclient.format = 32;
    request.xclient.data.l[0] = 2;  // the request comes from a pager-like tool, not the app
    request.xclient.data.l[1] = CurrentTime;
    request.xclient.data.l[2] = 0;
    XSendEvent(c.dpy(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    if (c.sync_errors() != 0) return FrontResult::declined;

    const auto deadline = std::chrono::steady_clock::now() + kFrontWait;
    while (true) {
      if (active_window_of(c) == w) return FrontResult::activated;
      if (std::chrono::steady_clock::now() >= deadline || c.dead()) break;
      std::this_thread::sleep_for(kFrontLook);
    }
    return window_exists(c, w) ? FrontResult::declined : FrontResult::not_found;
  }

  std::optional<std::uint32_t> active_window_process() override {
    std::lock_guard lock(mu_);
    Connection* kept = reader();
    if (kept == nullptr) return std::nullopt;
    Connection& c = *kept;
    const ::Window w = active_window_of(c);
    if (w == 0) return std::nullopt;
    const auto pid = process_of(c, w);
    return pid != 0 ? std::optional<std::uint32_t>(pid) : std::nullopt;
  }

  std::optional<ActiveWindow> active_window() override {
    std::lock_guard lock(mu_);
    Connection* kept = reader();
    if (kept == nullptr) return std::nullopt;
    Connection& c = *kept;
    const ::Window w = active_window_of(c);
    if (w == 0) return std::nullopt;
    ActiveWindow out;
    out.window = static_cast<std::uint32_t>(w);
    out.process = process_of(c, w);
    auto title = c.text_property(w, c.atom("_NET_WM_NAME"));
    if (!title) title = c.text_property(w, XA_WM_NAME);
    c.take_error();
    out.title = title.value_or("");
    return out;
  }

  std::uint32_t topmost_window_of_process(std::uint32_t pid) override {
    if (pid == 0) return 0;
    std::lock_guard lock(mu_);
    Connection* kept = reader();
    if (kept == nullptr) return 0;
    Connection& c = *kept;
    auto stacking = c.long_property(c.root(), c.atom("_NET_CLIENT_LIST_STACKING"));
    c.take_error();
    if (!stacking) return 0;
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {  // top first
      const auto w = static_cast<::Window>(*it);
      if (process_of(c, w) != pid) continue;
      XWindowAttributes attributes{};
      const bool read = XGetWindowAttributes(c.dpy(), w, &attributes) != 0;
      if (c.sync_errors() == 0 && read && attributes.map_state == IsViewable) {
        return static_cast<std::uint32_t>(w);
      }
    }
    return 0;
  }

 private:
  // The kept connection (under mu_), opened again once the display was lost.
  Connection* reader() {
    if (!reader_ || reader_->dead()) reader_ = Connection::open();
    return reader_.get();
  }

  std::mutex mu_;
  std::unique_ptr<Connection> reader_;

  static std::uint32_t process_of(Connection& c, ::Window w) {
    auto pid = c.long_property(w, c.atom("_NET_WM_PID"));
    c.take_error();
    return pid && !pid->empty() ? static_cast<std::uint32_t>(pid->front()) : 0;
  }
};

}  // namespace

std::shared_ptr<WindowFront> x11_window_front() { return std::make_shared<X11WindowFront>(); }

}  // namespace orvane::platform
