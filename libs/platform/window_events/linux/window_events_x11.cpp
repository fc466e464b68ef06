// Window events on X11. The events come from a connection of the listening thread; the
// queries go through a second connection shared under a lock, opened again when the
// server drops it.
#include "platform/window_events/window_events.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/screen/linux/wake_pipe.hpp"
#include "platform/screen/linux/x11_connection.hpp"

// Xlib names its return type Status; the name is ours here.
#undef Status

namespace orvane::platform {
namespace {

using x11::Connection;
using x11::WakePipe;

std::uint32_t pid_of(Connection& c, ::Window w) {
  auto pid = c.long_property(w, c.atom("_NET_WM_PID"));
  return pid && !pid->empty() ? static_cast<std::uint32_t>(pid->front()) : 0;
}

std::vector<std::uint32_t> client_list(Connection& c) {
  std::vector<std::uint32_t> out;
  if (auto list = c.long_property(c.root(), c.atom("_NET_CLIENT_LIST"))) {
    for (auto w : *list) out.push_back(static_cast<std::uint32_t>(w));
  }
  return out;
}

std::uint32_t active_window(Connection& c) {
  auto active = c.long_property(c.root(), c.atom("_NET_ACTIVE_WINDOW"));
  return active && !active->empty() ? static_cast<std::uint32_t>(active->front()) : 0;
}

class X11WindowEvents : public WindowEvents {
 public:
  explicit X11WindowEvents(std::unique_ptr<Connection> conn) : query_(std::move(conn)) {}

  std::uint32_t foreground_window() override {
    std::lock_guard lock(mu_);
    Connection* c = query();
    if (c == nullptr) return 0;
    const std::uint32_t out = active_window(*c);
    c->take_error();
    return out;
  }

  std::uint32_t process_of(std::uint32_t window) override {
    std::lock_guard lock(mu_);
    Connection* c = query();
    if (c == nullptr || window == 0) return 0;
    const std::uint32_t out = pid_of(*c, window);
    c->take_error();  // a window that went meanwhile answers BadWindow
    return out;
  }

  Status listen(const Handler& on_event, const base::CancelToken& stop) override {
    auto conn = Connection::open();
    if (!conn) return fail("no X display to watch");
    Connection& c = *conn;
    const Atom client_list_atom = c.atom("_NET_CLIENT_LIST");
    const Atom active_atom = c.atom("_NET_ACTIVE_WINDOW");
    const Atom net_state = c.atom("_NET_WM_STATE");
    const Atom wm_state = c.atom("WM_STATE");
    XSelectInput(c.dpy(), c.root(), PropertyChangeMask);

    std::set<::Window> followed;
    auto follow = [&](const std::vector<std::uint32_t>& listed) {
      std::set<::Window> now;
      for (std::uint32_t w : listed) {
        now.insert(w);
        if (followed.count(w) == 0) {
          XSelectInput(c.dpy(), w, PropertyChangeMask | StructureNotifyMask);
        }
      }
      followed = std::move(now);
    };
    WindowEvent first{WindowEvent::Kind::clients_changed, 0, client_list(c)};
    follow(first.clients);
    c.sync_errors();  // a window that went meanwhile answers BadWindow, which is kept here
    on_event(first);

    // The stop wakes the wait through a pipe of its own: the thread sleeps until an event
    // or the stop comes, never on a clock.
    auto wake = std::make_shared<WakePipe>();
    if (!wake->ok()) return fail("could not make the window watch's wake pipe");
    stop.on_cancel([weak = std::weak_ptr<WakePipe>(wake)] {
      if (auto w = weak.lock()) w->poke();
    });
    const int fd = ConnectionNumber(c.dpy());
    while (!c.dead() && !stop.cancelled()) {
      if (XPending(c.dpy()) == 0) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake->read_end(), POLLIN, 0}};
        ::poll(p, 2, -1);
        continue;
      }
      XEvent ev;
      XNextEvent(c.dpy(), &ev);
      std::optional<WindowEvent> out;
      if (ev.type == PropertyNotify && ev.xproperty.window == c.root()) {
        if (ev.xproperty.atom == client_list_atom) {
          WindowEvent e{WindowEvent::Kind::clients_changed, 0, client_list(c)};
          follow(e.clients);
          out = std::move(e);
        } else if (ev.xproperty.atom == active_atom) {
          out = WindowEvent{WindowEvent::Kind::foreground_changed, active_window(c), {}};
        }
      } else if (ev.type == PropertyNotify) {
        if (followed.count(ev.xproperty.window) != 0 &&
            (ev.xproperty.atom == net_state || ev.xproperty.atom == wm_state)) {
          out = WindowEvent{WindowEvent::Kind::state_changed,
                            static_cast<std::uint32_t>(ev.xproperty.window),
                            {}};
        }
      } else if (ev.type == MapNotify || ev.type == UnmapNotify) {
        const ::Window w = ev.type == MapNotify ? ev.xmap.window : ev.xunmap.window;
        if (followed.count(w) != 0) {
          out = WindowEvent{
              ev.type == MapNotify ? WindowEvent::Kind::shown : WindowEvent::Kind::hidden,
              static_cast<std::uint32_t>(w),
              {}};
        }
      }
      c.take_error();
      if (out) on_event(*out);
    }
    return {};
  }

 private:
  // The query connection, opened again when the server dropped it; null when none opens.
  Connection* query() {
    if (!query_ || query_->dead()) query_ = Connection::open();
    return query_.get();
  }

  std::mutex mu_;
  std::unique_ptr<Connection> query_;
};

}  // namespace

Result<std::shared_ptr<WindowEvents>> x11_window_events() {
  auto conn = Connection::open();
  if (!conn) return fail("no X display to watch");
  return std::shared_ptr<WindowEvents>(std::make_shared<X11WindowEvents>(std::move(conn)));
}

}  // namespace orvane::platform
