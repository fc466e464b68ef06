#include "appwatch/x11_window_events.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <map>
#include <set>

#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::appwatch {

namespace {

using platform::x11::Connection;

std::uint32_t pid_of(Connection& c, ::Window w) {
  auto pid = c.long_property(w, c.atom("_NET_WM_PID"));
  return pid && !pid->empty() ? static_cast<std::uint32_t>(pid->front()) : 0;
}

std::set<::Window> client_list(Connection& c) {
  std::set<::Window> out;
  if (auto list = c.long_property(c.root(), c.atom("_NET_CLIENT_LIST"))) {
    for (auto w : *list) out.insert(static_cast<::Window>(w));
  }
  return out;
}

std::optional<::Window> active_window(Connection& c) {
  auto active = c.long_property(c.root(), c.atom("_NET_ACTIVE_WINDOW"));
  if (!active || active->empty()) return std::nullopt;
  return static_cast<::Window>(active->front());
}

}  // namespace

bool watch_window_events(std::uint32_t own_pid, const std::function<void()>& wake,
                         const base::CancelToken& stop) {
  auto conn = Connection::open();
  if (!conn) return false;
  Connection& c = *conn;
  const Atom client_list_atom = c.atom("_NET_CLIENT_LIST");
  const Atom active_atom = c.atom("_NET_ACTIVE_WINDOW");
  const Atom net_state = c.atom("_NET_WM_STATE");
  const Atom wm_state = c.atom("WM_STATE");
  XSelectInput(c.dpy(), c.root(), PropertyChangeMask);

  // Listed clients and whether they are ours.
  std::map<::Window, bool> clients;
  auto follow = [&](::Window w) {
    const bool ours = own_pid != 0 && pid_of(c, w) == own_pid;
    if (!ours) XSelectInput(c.dpy(), w, PropertyChangeMask | StructureNotifyMask);
    clients[w] = ours;
    return ours;
  };
  for (::Window w : client_list(c)) follow(w);
  c.sync_errors();  // a window that went meanwhile answers BadWindow, which is kept here

  const int fd = ConnectionNumber(c.dpy());
  while (!c.dead() && !stop.cancelled()) {
    if (XPending(c.dpy()) == 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 250);
      continue;
    }
    XEvent ev;
    XNextEvent(c.dpy(), &ev);
    bool signal = false;
    if (ev.type == PropertyNotify && ev.xproperty.window == c.root()) {
      if (ev.xproperty.atom == client_list_atom) {
        const auto now = client_list(c);
        for (auto it = clients.begin(); it != clients.end();) {
          if (now.count(it->first) == 0) {
            if (!it->second) signal = true;
            it = clients.erase(it);
          } else {
            ++it;
          }
        }
        for (::Window w : now) {
          if (clients.count(w) == 0 && !follow(w)) signal = true;
        }
      } else if (ev.xproperty.atom == active_atom) {
        const auto active = active_window(c);
        signal = !active || *active == 0 || own_pid == 0 || pid_of(c, *active) != own_pid;
      }
    } else if (ev.type == PropertyNotify) {
      auto it = clients.find(ev.xproperty.window);
      signal = it != clients.end() && !it->second &&
               (ev.xproperty.atom == net_state || ev.xproperty.atom == wm_state);
    } else if (ev.type == MapNotify || ev.type == UnmapNotify) {
      const ::Window w = ev.type == MapNotify ? ev.xmap.window : ev.xunmap.window;
      auto it = clients.find(w);
      signal = it != clients.end() && !it->second;
    }
    c.take_error();
    if (signal) wake();
  }
  return true;
}

struct ForegroundReader::State {
  std::unique_ptr<Connection> conn;
};

ForegroundReader::ForegroundReader() : state_(std::make_unique<State>()) {
  state_->conn = Connection::open();
}
ForegroundReader::~ForegroundReader() = default;

std::optional<std::uint32_t> ForegroundReader::read(std::uint32_t own_pid) {
  if (!state_->conn || state_->conn->dead()) state_->conn = Connection::open();
  if (!state_->conn) return 0;
  Connection& c = *state_->conn;
  const auto active = active_window(c);
  std::optional<std::uint32_t> out = 0;
  if (active && *active != 0) {
    out = pid_of(c, *active) == own_pid
              ? std::nullopt
              : std::optional<std::uint32_t>(static_cast<std::uint32_t>(*active));
  }
  c.take_error();
  return out;
}

}  // namespace orvane::appwatch
