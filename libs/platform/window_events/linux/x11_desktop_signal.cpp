// Desktop signals on X11: the root window's structure and stacking events, or XInput2's raw
// pointer events, read on a connection of the signal's own and drained by each wait.
#include "platform/window_events/window_events.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <array>
#include <memory>
#include <string>

#include "orvane/base/log.hpp"

#include "platform/screen/linux/wake_pipe.hpp"
#include "platform/screen/linux/x11_connection.hpp"

// Xlib names its return type Status; the name is ours here.
#undef Status

namespace orvane::platform {
namespace {

using x11::Connection;

class X11DesktopSignal : public DesktopSignal {
 public:
  X11DesktopSignal(std::unique_ptr<Connection> conn, std::array<Atom, 4> root_atoms)
      : conn_(std::move(conn)), root_atoms_(root_atoms) {}
  bool ok() const { return wake_.ok(); }
  X11DesktopSignal(const X11DesktopSignal&) = delete;
  X11DesktopSignal& operator=(const X11DesktopSignal&) = delete;

  Woken wait(std::chrono::milliseconds timeout) override {
    Display* dpy = conn_->dpy();
    const int fd = ConnectionNumber(dpy);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (conn_->dead()) return Woken::lost;
      bool changed = false;
      while (XPending(dpy) != 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        changed = counts(ev) || changed;
        if (ev.type == GenericEvent && XGetEventData(dpy, &ev.xcookie)) {
          XFreeEventData(dpy, &ev.xcookie);
        }
      }
      (void)conn_->take_error();
      if (changed) return Woken::changed;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Woken::quiet;
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_.read_end(), POLLIN, 0}};
      const int n = ::poll(p, 2, static_cast<int>(left.count()));
      if (n > 0 && (p[1].revents & POLLIN) != 0) {
        wake_.drain();
        return Woken::quiet;
      }
      if (n > 0 && (p[0].revents & (POLLERR | POLLHUP)) != 0) conn_->note_lost();
    }
  }

  void interrupt() override { wake_.poke(); }

 private:
  // Whether an event is one the signal wakes for: every raw pointer event and root
  // structure event, and only the root properties that tell of the arrangement.
  bool counts(const XEvent& ev) const {
    switch (ev.type) {
      case GenericEvent:
        return true;  // only the raw pointer events are selected
      case ConfigureNotify:
      case MapNotify:
      case UnmapNotify:
      case CreateNotify:
      case DestroyNotify:
      case ReparentNotify:
      case CirculateNotify:
      case GravityNotify:
        return true;
      case PropertyNotify:
        for (Atom a : root_atoms_)
          if (a != None && ev.xproperty.atom == a) return true;
        return false;
      default:
        return false;
    }
  }

  std::unique_ptr<Connection> conn_;
  x11::WakePipe wake_;
  std::array<Atom, 4> root_atoms_;
};

}  // namespace

Result<std::shared_ptr<DesktopSignal>> x11_desktop_signal(DesktopChange what) {
  auto conn = Connection::open();
  if (!conn) return fail("no X display to watch");
  Display* dpy = conn->dpy();
  std::array<Atom, 4> atoms{None, None, None, None};
  if (what == DesktopChange::arrangement) {
    atoms = {conn->atom("_NET_CLIENT_LIST_STACKING"), conn->atom("_NET_CLIENT_LIST"),
             conn->atom("_NET_ACTIVE_WINDOW"), conn->atom("_NET_CURRENT_DESKTOP")};
    XSelectInput(dpy, conn->root(), SubstructureNotifyMask | PropertyChangeMask);
  } else {
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;  // 2.1 or later: raw events arrive during grabs too
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success) {
      return fail("the X server has no XInput 2.2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, conn->root(), &mask, 1);
  }
  if (conn->sync_errors() != 0 || conn->dead()) return fail("could not watch the desktop");
  auto signal = std::make_shared<X11DesktopSignal>(std::move(conn), atoms);
  if (!signal->ok()) return fail("could not make the desktop signal's wake pipe");
  return std::shared_ptr<DesktopSignal>(std::move(signal));
}

std::shared_ptr<DesktopSignal> x11_desktop_signal_or_none(DesktopChange what,
                                                          std::string_view log_target,
                                                          std::string_view reader) {
  auto signal = x11_desktop_signal(what);
  if (signal) return *signal;
  log::emit(log::Level::info, log_target,
            std::string(reader) + ": no signal of the " +
                (what == DesktopChange::pointer ? "pointer's moves" : "desktop's changes") + " (" +
                signal.error_text() + "); reading on a clock");
  return nullptr;
}

}  // namespace orvane::platform
