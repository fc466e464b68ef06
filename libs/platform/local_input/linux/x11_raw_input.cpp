// Raw input through XInput2: each watcher opens a connection of its own, selects the raw
// button, motion and key events of the root window for all master devices and turns them
// into records. Buttons 4 to 7 are wheel notches (4 away from the user, 5 toward, 6 left,
// 7 right), 120 each; 8 and 9 are the extra buttons.

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "orvane/base/log.hpp"
#include "platform/local_input/linux/x11_double_click.hpp"
#include "platform/local_input/linux/x11_keymap.hpp"
#include "platform/local_input/linux/x11_xtest_devices.hpp"
#include "platform/local_input/raw_input.hpp"
#include "platform/screen/linux/wake_pipe.hpp"
#include "platform/screen/linux/x11_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#undef Status

namespace orvane::platform {
namespace {

constexpr std::string_view kX11RawInputLog = "orvane::input";

enum class Answer { none, registered, failed };

struct StartAnswer {
  std::mutex mu;
  Answer answer = Answer::none;
  void set(Answer a) {
    std::lock_guard lock(mu);
    answer = a;
  }
  Answer get() {
    std::lock_guard lock(mu);
    return answer;
  }
};

bool select_raw(Display* dpy, ::Window root, std::uint16_t usage) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (usage == kRawUsageMouse) {
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
  } else {
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy, root, &mask, 1);
  return true;
}

std::optional<RawMouseRecord> mouse_record(const XIRawEvent& ev, const std::set<int>& xtest) {
  RawMouseRecord r;
  r.no_device = ev.sourceid == 0;
  r.synthetic = xtest.count(ev.sourceid) != 0;
  const bool press = ev.evtype == XI_RawButtonPress;
  if (ev.evtype == XI_RawMotion) {
    const double* value = ev.raw_values;
    for (int i = 0; i < ev.valuators.mask_len * 8 && i < 2; ++i) {
      if (!XIMaskIsSet(ev.valuators.mask, i)) continue;
      const auto v = static_cast<std::int32_t>(std::lround(*value++));
      (i == 0 ? r.dx : r.dy) = v;
    }
    return r;
  }
  switch (ev.detail) {
    case 1:
      r.buttons = press ? 0x1 : 0x2;
      break;
    case 2:
      r.buttons = press ? 0x10 : 0x20;
      break;
    case 3:
      r.buttons = press ? 0x4 : 0x8;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
      if (!press) return std::nullopt;  // a notch is one press; its release carries nothing
      r.buttons = ev.detail <= 5 ? 0x400 : 0x800;
      r.wheel = static_cast<std::int16_t>(ev.detail == 4 || ev.detail == 7 ? 120 : -120);
      break;
    case 8:
      r.buttons = press ? 0x40 : 0x80;
      break;
    case 9:
      r.buttons = press ? 0x100 : 0x200;
      break;
    default:
      return std::nullopt;
  }
  return r;
}

void run_watch(const std::shared_ptr<std::atomic<bool>>& stop, const base::CancelToken& token,
               const std::shared_ptr<StartAnswer>& answer, std::uint16_t usage,
               const RawMouseHandler& on_mouse, const RawKeyHandler& on_key) {
  auto conn = x11::Connection::open();
  if (!conn) {
    answer->set(Answer::failed);
    return;
  }
  Display* dpy = conn->dpy();
  int opcode = 0, event = 0, error = 0;
  int major = 2, minor = 2;  // 2.1 or later: raw events arrive during grabs too
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success) {
    answer->set(Answer::failed);
    return;
  }
  X11Keymap keymap(dpy);
  const std::set<int> xtest = xtest_devices(dpy);
  select_raw(dpy, conn->root(), usage);
  if (conn->sync_errors() != 0 || conn->dead()) {
    answer->set(Answer::failed);
    return;
  }
  // The stop wakes the wait through a pipe of its own: the thread sleeps until an event or
  // the stop comes, never on a clock.
  auto wake = std::make_shared<x11::WakePipe>();
  if (!wake->ok()) {
    answer->set(Answer::failed);
    return;
  }
  token.on_cancel([weak = std::weak_ptr<x11::WakePipe>(wake)] {
    if (auto w = weak.lock()) w->poke();
  });
  answer->set(Answer::registered);
  const int fd = ConnectionNumber(dpy);
  while (!stop->load() && !token.cancelled() && !conn->dead()) {
    if (XPending(dpy) == 0) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake->read_end(), POLLIN, 0}};
      ::poll(p, 2, -1);
      if ((p[0].revents & (POLLERR | POLLHUP)) != 0) conn->note_lost();
      if (XPending(dpy) == 0) continue;
    }
    while (XPending(dpy) > 0 && !conn->dead()) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        keymap.reload();
        continue;
      }
      if (ev.type != GenericEvent || ev.xcookie.extension != opcode) continue;
      if (!XGetEventData(dpy, &ev.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      if (usage == kRawUsageMouse) {
        if (auto r = mouse_record(*raw, xtest)) on_mouse(*r);
      } else if (raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) {
        if (auto k = keymap.record(raw->detail, raw->evtype == XI_RawKeyRelease)) on_key(*k);
      }
      XFreeEventData(dpy, &ev.xcookie);
    }
  }
}

class X11RawInput : public RawInput {
 public:
  explicit X11RawInput(std::unique_ptr<x11::Connection> conn)
      : conn_(std::move(conn)), keymap_(conn_->dpy()) {}

  std::unique_ptr<RawInputWatch> subscribe_mouse(std::string_view label,
                                                 RawMouseHandler handler) override {
    return subscribe(label, kRawUsageMouse, std::move(handler), {});
  }
  std::unique_ptr<RawInputWatch> subscribe_keys(std::string_view label,
                                                RawKeyHandler handler) override {
    return subscribe(label, kRawUsageKeyboard, {}, std::move(handler));
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position() override {
    auto p = query_pointer();
    if (!p) return std::nullopt;
    return std::pair{p->x, p->y};
  }

  bool mouse_button_held() override {
    auto p = query_pointer();
    return p && (p->mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  }

  KeyboardState keyboard_state() override {
    std::lock_guard lock(mu_);
    KeyboardState s;
    if (conn_->dead()) return s;
    char keys[32] = {};
    XQueryKeymap(conn_->dpy(), keys);
    static constexpr std::array<std::pair<KeySym, int>, 10> kSides = {{{XK_Shift_L, 0},
                                                                       {XK_Shift_R, 1},
                                                                       {XK_Control_L, 2},
                                                                       {XK_Control_R, 3},
                                                                       {XK_Alt_L, 4},
                                                                       {XK_Alt_R, 5},
                                                                       {XK_ISO_Level3_Shift, 5},
                                                                       {XK_Super_L, 6},
                                                                       {XK_Super_R, 7},
                                                                       {XK_Meta_L, 4}}};
    for (const auto& [sym, bit] : kSides) {
      const KeyCode kc = XKeysymToKeycode(conn_->dpy(), sym);
      if (kc != 0 && (keys[kc / 8] & (1 << (kc % 8))) != 0) s.sides |= (1u << bit);
    }
    unsigned state = 0;
    if (XkbGetIndicatorState(conn_->dpy(), XkbUseCoreKbd, &state) == Success) {
      s.caps = (state & 1u) != 0;
    }
    return s;
  }

  std::optional<std::string> key_text(std::uint16_t vkey, std::uint16_t make_code,
                                      std::uint64_t mods) override {
    std::lock_guard lock(mu_);
    return keymap_.text(vkey, make_code, mods);
  }

  // GTK's double-click time and distance, read when asked so that a change applies at once.
  std::uint32_t double_click_ms() override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return kDefaultDoubleClickMs;
    const auto time = x11_double_click_settings(*conn_).time_ms;
    return time ? static_cast<std::uint32_t>(*time) : kDefaultDoubleClickMs;
  }
  // The distance either way, as a rectangle twice as wide and high.
  std::pair<std::int32_t, std::int32_t> double_click_size() override {
    std::lock_guard lock(mu_);
    std::optional<std::int32_t> distance;
    if (!conn_->dead()) distance = x11_double_click_settings(*conn_).distance;
    if (!distance) return {kDefaultDoubleClickSide, kDefaultDoubleClickSide};
    return {2 * *distance, 2 * *distance};
  }

 private:
  struct PointerNow {
    int x = 0, y = 0;
    unsigned mask = 0;
  };
  // Where the pointer is and which buttons and modifiers are down; none off this screen.
  std::optional<PointerNow> query_pointer() {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return std::nullopt;
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    PointerNow p;
    if (!XQueryPointer(conn_->dpy(), conn_->root(), &root, &child, &p.x, &p.y, &wx, &wy, &p.mask)) {
      return std::nullopt;
    }
    return p;
  }

  std::unique_ptr<RawInputWatch> subscribe(std::string_view label, std::uint16_t usage,
                                           RawMouseHandler on_mouse, RawKeyHandler on_key) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::make_shared<StartAnswer>();
    base::OwnedThread thread("orvane-" + std::string(label) + "-watch",
                             [stop, answer, usage, on_mouse = std::move(on_mouse),
                              on_key = std::move(on_key)](const base::CancelToken& token) {
                               run_watch(stop, token, answer, usage, on_mouse, on_key);
                             });
    if (!thread.running()) return nullptr;
    for (int i = 0; i < 40; ++i) {
      const Answer a = answer->get();
      if (a == Answer::registered) break;
      if (a == Answer::failed) {
        log::warn(kX11RawInputLog, "{} watch unavailable (raw input would not register)", label);
        stop->store(true);
        thread.stop();
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::make_unique<RawInputWatch>(stop, std::move(thread));
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
  X11Keymap keymap_;
};

}  // namespace

Result<std::shared_ptr<RawInput>> x11_raw_input() {
  auto conn = x11::Connection::open();
  if (!conn) return fail("no X display to watch input on");
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(conn->dpy(), "XInputExtension", &opcode, &event, &error)) {
    return fail("the X server has no XInput2 extension");
  }
  return std::shared_ptr<RawInput>(std::make_shared<X11RawInput>(std::move(conn)));
}

}  // namespace orvane::platform
