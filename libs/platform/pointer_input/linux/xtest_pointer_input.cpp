// Input through the XTest extension. The wheel is buttons 4 and 5 (up, down) and 6 and 7
// (left, right); each notch is one press and release. Keysyms that no key types are sent
// through spare key codes (codes the keyboard map leaves empty): one is mapped to the
// keysym for the event and given back its empty mapping afterwards.
#include "platform/pointer_input/pointer_input.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/base/text.hpp"
#include "platform/pointer_input/injected_ledger.hpp"
#include "platform/screen/linux/x11_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib names its return type Status; the name is ours here.
#undef Status

namespace orvane::platform {
namespace {

class XTestPointerInput : public PointerInput {
 public:
  explicit XTestPointerInput(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {}
  // Keys still held through spare codes are released and their codes emptied again.
  ~XTestPointerInput() override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return;
    for (const auto& [sym, code] : spare_held_) {
      fake_key(code, false);
      restore_spare(code);
    }
  }

  Result<PointerPoint> pointer_position() override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    ::Window root_back = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(conn_->dpy(), conn_->root(), &root_back, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask)) {
      return fail("the pointer is on another screen");
    }
    return PointerPoint{root_x, root_y};
  }

  Status move_pointer(PointerPoint to) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    note_faked(FakedKind::motion, 0, true);
    XTestFakeMotionEvent(conn_->dpy(), -1, to.x, to.y, CurrentTime);
    if (int code = conn_->sync_errors(); code != 0 || conn_->dead()) {
      return fail("moving the pointer failed (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status move_pointer_by(std::int32_t dx, std::int32_t dy) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    note_faked(FakedKind::motion, 0, true);
    XTestFakeRelativeMotionEvent(conn_->dpy(), dx, dy, CurrentTime);
    if (int code = conn_->sync_errors(); code != 0 || conn_->dead()) {
      return fail("pushing the pointer failed (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status turn_wheel(std::int32_t notches, bool horizontal) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    const unsigned button = horizontal ? (notches > 0 ? 7u : 6u) : (notches > 0 ? 5u : 4u);
    const std::int64_t count = std::llabs(static_cast<std::int64_t>(notches));
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(conn_->dpy(), button, True, CurrentTime);
      XTestFakeButtonEvent(conn_->dpy(), button, False, CurrentTime);
    }
    if (int code = conn_->sync_errors(); code != 0 || conn_->dead()) {
      return fail("turning the wheel failed (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status press_button(std::uint32_t button, bool down) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    note_faked(FakedKind::button, button, down);
    XTestFakeButtonEvent(conn_->dpy(), button, down ? True : False, CurrentTime);
    if (int code = conn_->sync_errors(); code != 0 || conn_->dead()) {
      return fail("the button event failed (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status press_key(std::uint32_t keysym, bool down) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    if (!down) {
      if (auto held = spare_held_.find(keysym); held != spare_held_.end()) {
        const KeyCode code = held->second;
        fake_key(code, false);
        restore_spare(code);
        spare_held_.erase(held);
        return synced("the key event failed");
      }
    }
    KeyCode code = XKeysymToKeycode(conn_->dpy(), keysym);
    if (code == 0) {
      if (!down) return {};  // never pressed
      auto spare = map_spare(keysym);
      if (!spare.ok()) return spare.error();
      code = spare.value();
      spare_held_[keysym] = code;
    }
    fake_key(code, down);
    return synced("the key event failed");
  }

  Status type_text(std::string_view text) override {
    auto points = base::utf8_code_points(text);
    if (!points) return fail("the text is not UTF-8");
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    Display* dpy = conn_->dpy();
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    for (char32_t c : *points) {
      std::uint32_t sym = keysym_of_char(c);
      if (c == U'\n') sym = XK_Return;
      if (c == U'\t') sym = XK_Tab;
      const KeyCode code = XKeysymToKeycode(dpy, sym);
      int level = -1;
      for (int l = 0; code != 0 && l < 2; ++l) {
        if (XkbKeycodeToKeysym(dpy, code, 0, l) == sym) {
          level = l;
          break;
        }
      }
      if (level >= 0) {
        if (level == 1 && shift != 0) fake_key(shift, true);
        fake_key(code, true);
        fake_key(code, false);
        if (level == 1 && shift != 0) fake_key(shift, false);
        if (auto s = synced("typing failed"); !s.ok()) return s;
        continue;
      }
      auto spare = map_spare(sym);
      if (!spare.ok()) return spare.error();
      fake_key(spare.value(), true);
      fake_key(spare.value(), false);
      XSync(dpy, False);
      // Clients look the key up when its event arrives; the mapping stays that long.
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      restore_spare(spare.value());
      if (auto s = synced("typing failed"); !s.ok()) return s;
    }
    return {};
  }

 private:
  void fake_key(KeyCode code, bool down) {
    note_faked(FakedKind::key, code, down);
    XTestFakeKeyEvent(conn_->dpy(), code, down ? True : False, CurrentTime);
  }

  Status synced(const char* what) {
    if (int code = conn_->sync_errors(); code != 0 || conn_->dead()) {
      return fail(std::string(what) + " (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  // A key code with no keysyms that is not in use now, mapped to `sym` on both levels.
  Result<KeyCode> map_spare(std::uint32_t sym) {
    Display* dpy = conn_->dpy();
    int min = 0, max = 0;
    XDisplayKeycodes(dpy, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    if (map == nullptr) return fail("the keyboard map could not be read");
    KeyCode spare = 0;
    for (int kc = max; kc >= min && spare == 0; --kc) {
      bool empty = true;
      for (int l = 0; l < per; ++l) empty = empty && map[(kc - min) * per + l] == NoSymbol;
      bool used = false;
      for (const auto& [s, c] : spare_held_) used = used || c == kc;
      if (empty && !used) spare = static_cast<KeyCode>(kc);
    }
    XFree(map);
    if (spare == 0) return fail("the keyboard map has no spare key code");
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy, spare, 2, both, 1);
    XSync(dpy, False);
    return spare;
  }

  void restore_spare(KeyCode code) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(conn_->dpy(), code, 2, none, 1);
    XSync(conn_->dpy(), False);
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
  std::map<std::uint32_t, KeyCode> spare_held_;  // keysym -> spare code while held
};

}  // namespace

Result<std::shared_ptr<PointerInput>> xtest_pointer_input() {
  auto conn = x11::Connection::open();
  if (!conn) return fail("no X display to send input to");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(conn->dpy(), &event_base, &error_base, &major, &minor)) {
    return fail("the X server has no XTest extension");
  }
  return std::shared_ptr<PointerInput>(std::make_shared<XTestPointerInput>(std::move(conn)));
}

}  // namespace orvane::platform
