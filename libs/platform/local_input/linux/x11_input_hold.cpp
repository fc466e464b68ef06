// Holding the input on X11: keyboard and pointer grabs on a 1x1 input-only window at
// the centre of the pointer's monitor (the pointer grab is confined to it), pushes of the
// mouse from XInput2 raw motion, and let-through by ungrab, XTest replay and regrab.

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/local_input/input_hold.hpp"
#include "platform/local_input/linux/x11_keymap.hpp"
#include "platform/local_input/linux/x11_xtest_devices.hpp"
#include "platform/pointer_input/injected_ledger.hpp"
#include "platform/screen/linux/x11_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#undef Status

namespace orvane::platform {
namespace {

constexpr std::string_view kX11InputHoldLog = "orvane::desk_grab";
constexpr long kGrabEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

enum class Answer { none, up, failed };

struct HoldShared {
  std::mutex mu;
  Answer answer = Answer::none;
  std::atomic<bool> stop{false};
};

std::pair<int, int> monitor_centre(Display* dpy, ::Window root) {
  ::Window r = 0, child = 0;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy, root, &r, &child, &px, &py, &wx, &wy, &mask);
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &n);
  std::pair<int, int> centre{DisplayWidth(dpy, DefaultScreen(dpy)) / 2,
                             DisplayHeight(dpy, DefaultScreen(dpy)) / 2};
  for (int i = 0; monitors != nullptr && i < n; ++i) {
    const auto& m = monitors[i];
    if (px >= m.x && py >= m.y && px < m.x + m.width && py < m.y + m.height) {
      centre = {m.x + m.width / 2, m.y + m.height / 2};
      break;
    }
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return centre;
}

bool take_grabs(Display* dpy, ::Window win) {
  const int k = XGrabKeyboard(dpy, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  const int p = XGrabPointer(dpy, win, False, kGrabEvents, GrabModeAsync, GrabModeAsync, win,
                             None, CurrentTime);
  if (k == GrabSuccess && p == GrabSuccess) return true;
  if (k == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  if (p == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
  return false;
}

void drop_grabs(Display* dpy) {
  XUngrabKeyboard(dpy, CurrentTime);
  XUngrabPointer(dpy, CurrentTime);
}

void run_hold(const std::shared_ptr<HoldShared>& shared, const HoldSink& sink,
              const std::function<bool()>& active) {
  auto answer = [&](Answer a) {
    std::lock_guard lock(shared->mu);
    shared->answer = a;
  };
  auto conn = x11::Connection::open();
  if (!conn) return answer(Answer::failed);
  Display* dpy = conn->dpy();
  int opcode = 0, ev_base = 0, err_base = 0, major = 2, minor = 2;
  const bool xi = XQueryExtension(dpy, "XInputExtension", &opcode, &ev_base, &err_base) &&
                  XIQueryVersion(dpy, &major, &minor) == Success;
  X11Keymap keymap(dpy);
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  const auto [cx, cy] = monitor_centre(dpy, conn->root());
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | kGrabEvents;
  const ::Window win =
      XCreateWindow(dpy, conn->root(), cx, cy, 1, 1, 0, 0, InputOnly, CopyFromParent,
                    CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, win);
  XWarpPointer(dpy, None, conn->root(), 0, 0, 0, 0, cx, cy);
  XSync(dpy, False);
  bool grabbed = false;
  for (int i = 0; i < 80 && !shared->stop.load(); ++i) {
    if ((grabbed = take_grabs(dpy, win))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!grabbed || conn->dead()) {
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    return answer(Answer::failed);
  }
  std::set<int> xtest;
  if (xi) {
    xtest = xtest_devices(dpy);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, conn->root(), &mask, 1);
  } else {
    log::warn(kX11InputHoldLog, "roam: holding the input, but this machine will not report how far a "
                    "tablet moved");
  }
  XSync(dpy, False);
  answer(Answer::up);
  log::debug(kX11InputHoldLog, "roam: the hooks are up");

  const int fd = ConnectionNumber(dpy);
  auto let_through = [&](const HoldRecord& r, int keycode) {
    drop_grabs(dpy);
    if (r.kind == HoldRecord::Kind::key) {
      XTestFakeKeyEvent(dpy, static_cast<unsigned>(keycode), r.key.key_up ? False : True,
                        CurrentTime);
    } else if (r.kind == HoldRecord::Kind::button) {
      XTestFakeButtonEvent(dpy, r.button, r.down ? True : False, CurrentTime);
    }
    XSync(dpy, False);
    for (int i = 0; i < 20 && !take_grabs(dpy, win); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  while (!shared->stop.load() && active() && !conn->dead()) {
    if (XPending(dpy) == 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 4);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    HoldRecord r;
    int keycode = 0;
    switch (ev.type) {
      case KeyPress:
      case KeyRelease: {
        keycode = static_cast<int>(ev.xkey.keycode);
        const bool down = ev.type == KeyPress;
        r.kind = HoldRecord::Kind::key;
        if (auto k = keymap.record(keycode, !down)) {
          r.key = *k;
        } else {
          r.key.make_code = static_cast<std::uint16_t>(keycode - 8);
          r.key.key_up = !down;
        }
        r.injected = take_faked(FakedKind::key, static_cast<unsigned>(keycode), down);
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        r.kind = HoldRecord::Kind::button;
        r.button = ev.xbutton.button;
        r.down = ev.type == ButtonPress;
        r.injected = take_faked(FakedKind::button, r.button, r.down);
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        keymap.reload();
        continue;
      case GenericEvent: {
        if (!xi || ev.xcookie.extension != opcode || !XGetEventData(dpy, &ev.xcookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        r.kind = HoldRecord::Kind::move;
        const double* value = raw->raw_values;
        for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; ++i) {
          if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
          (i == 0 ? r.dx : r.dy) = *value++;
        }
        const bool synthetic = xtest.count(raw->sourceid) != 0;
        XFreeEventData(dpy, &ev.xcookie);
        if (r.dx == 0 && r.dy == 0) continue;
        // This program's own moves (the pointer put back home, a press into the drag
        // proxy) come back here too; they are not the hand's.
        r.injected = synthetic && take_faked(FakedKind::motion, 0, true);
        break;
      }
      default:
        continue;
    }
    const int verdict = sink(r);
    if (verdict != 0 && r.kind != HoldRecord::Kind::move && active() && !shared->stop.load()) {
      let_through(r, keycode);
    }
  }
  drop_grabs(dpy);
  XDestroyWindow(dpy, win);
  XSync(dpy, False);
}

class X11Hold : public InputHold {
 public:
  X11Hold(std::shared_ptr<HoldShared> shared, base::OwnedThread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~X11Hold() override {
    shared_->stop.store(true);
    thread_.stop();
  }

 private:
  std::shared_ptr<HoldShared> shared_;
  base::OwnedThread thread_;
};

class X11InputHolder : public InputHolder {
 public:
  Result<std::unique_ptr<InputHold>> hold(HoldSink sink, std::function<bool()> active) override {
    auto shared = std::make_shared<HoldShared>();
    base::OwnedThread thread("roam-grab-tap", [shared, sink = std::move(sink),
                                               active = std::move(active)](
                                                  const base::CancelToken&) {
      run_hold(shared, sink, active);
    });
    for (int i = 0; i < 200; ++i) {
      Answer a;
      {
        std::lock_guard lock(shared->mu);
        a = shared->answer;
      }
      if (a == Answer::up) {
        return std::unique_ptr<InputHold>(std::make_unique<X11Hold>(shared, std::move(thread)));
      }
      if (a == Answer::failed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    shared->stop.store(true);
    thread.stop();
    return fail("the input could not be held");
  }
};

}  // namespace

Result<std::shared_ptr<InputHolder>> x11_input_holder() {
  auto conn = x11::Connection::open();
  if (!conn) return fail("no X display to hold the input of");
  return std::shared_ptr<InputHolder>(std::make_shared<X11InputHolder>());
}

}  // namespace orvane::platform
