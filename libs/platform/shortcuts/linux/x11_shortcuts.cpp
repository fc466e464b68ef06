#include "platform/shortcuts/linux/x11_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/screen/linux/x11_resources.hpp"
// Xlib names a type Status with a macro; ours is orvane::Status.
#undef Status

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::platform::shortcuts {

namespace {

constexpr std::string_view kTarget = "orvane::shortcuts::imp";
constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_mask(std::uint8_t modifiers) {
  unsigned m = 0;
  if (modifiers & kShift) m |= ShiftMask;
  if (modifiers & kControl) m |= ControlMask;
  if (modifiers & kAlt) m |= Mod1Mask;
  if (modifiers & kSuper) m |= Mod4Mask;
  return m;
}

std::uint8_t modifiers_of(unsigned state) {
  std::uint8_t m = 0;
  if (state & ShiftMask) m |= kShift;
  if (state & ControlMask) m |= kControl;
  if (state & Mod1Mask) m |= kAlt;
  if (state & Mod4Mask) m |= kSuper;
  return m;
}

class X11Shortcuts final : public GlobalShortcuts,
                           public std::enable_shared_from_this<X11Shortcuts> {
 public:
  explicit X11Shortcuts(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {}
  ~X11Shortcuts() override {
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  Status start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("global shortcuts: no pipe");
    Bool supported = False;
    XkbSetDetectableAutoRepeat(conn_->dpy(), True, &supported);
    detectable_repeat_ = supported == True;
    XSelectInput(conn_->dpy(), conn_->root(), KeyPressMask | KeyReleaseMask);
    update_lock_masks();
    conn_->sync_errors();
    thread_ = base::spawn_named("global-shortcuts", [this] { loop(); });
    thread_id_ = thread_.get_id();
    return {};
  }

  void set_handler(ShortcutHandler handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  Status register_shortcut(const Accelerator& a) override { return ask(true, a); }
  Status unregister_shortcut(const Accelerator& a) override { return ask(false, a); }

  bool is_registered(const Accelerator& a) const override {
    std::lock_guard lock(mu_);
    return registered_.count(a) != 0;
  }

 private:
  struct Request {
    bool add = true;
    Accelerator accelerator;
    std::promise<Status> done;
  };

  Status ask(bool add, const Accelerator& a) {
    if (std::this_thread::get_id() == thread_id_) return add ? grab(a) : ungrab(a);
    Request r;
    r.add = add;
    r.accelerator = a;
    std::future<Status> answer = r.done.get_future();
    {
      std::lock_guard lock(mu_);
      if (stop_.load()) return fail("global shortcuts are stopped");
      requests_.push_back(std::move(r));
    }
    wake();
    return answer.get();
  }

  void wake() {
    if (wake_[1] >= 0) {
      const char b = 1;
      (void)!::write(wake_[1], &b, 1);
    }
  }

  // ---- on the service thread ----

  void loop() {
    Display* dpy = conn_->dpy();
    const int xfd = ConnectionNumber(dpy);
    while (!stop_.load() && !conn_->dead()) {
      take_requests();
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        on_event(ev);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
    }
    // Whoever still waits gets an answer, and whoever asks later is answered at once (the
    // connection may have gone away while the service was wanted).
    std::lock_guard lock(mu_);
    stop_.store(true);
    for (auto& r : requests_) r.done.set_value(fail("global shortcuts are stopped"));
    requests_.clear();
  }

  void take_requests() {
    std::deque<Request> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(requests_);
    }
    for (auto& r : batch) r.done.set_value(r.add ? grab(r.accelerator) : ungrab(r.accelerator));
  }

  Status grab(const Accelerator& a) {
    const std::string text = accelerator_text(a);
    {
      std::lock_guard lock(mu_);
      if (registered_.count(a) != 0) return fail("the shortcut " + text + " is registered already");
    }
    const KeyCode code = XKeysymToKeycode(conn_->dpy(), static_cast<KeySym>(a.key));
    if (code == 0) return fail("the keyboard has no key for " + text);
    conn_->take_error();
    grab_code(code, x_mask(a.modifiers), true);
    if (conn_->sync_errors() != 0) {
      grab_code(code, x_mask(a.modifiers), false);
      conn_->sync_errors();
      return fail(base::ErrorKind::denied, "the shortcut " + text + " is held by another program");
    }
    std::lock_guard lock(mu_);
    registered_.emplace(a, code);
    return {};
  }

  Status ungrab(const Accelerator& a) {
    KeyCode code = 0;
    {
      std::lock_guard lock(mu_);
      auto it = registered_.find(a);
      if (it == registered_.end()) {
        return fail("the shortcut " + accelerator_text(a) + " is not registered");
      }
      code = it->second;
      registered_.erase(it);
    }
    grab_code(code, x_mask(a.modifiers), false);
    conn_->sync_errors();
    return {};
  }

  void grab_code(KeyCode code, unsigned mask, bool on) {
    for (unsigned extra : lock_masks_) {
      if (on) {
        XGrabKey(conn_->dpy(), code, mask | extra, conn_->root(), False, GrabModeAsync,
                 GrabModeAsync);
      } else {
        XUngrabKey(conn_->dpy(), code, mask | extra, conn_->root());
      }
    }
  }

  // Every combination of Caps Lock and Num Lock (where Num Lock is a modifier).
  void update_lock_masks() {
    unsigned num_lock = 0;
    if (x11::ModifierMap map{XGetModifierMapping(conn_->dpy())}) {
      const KeyCode nl = XKeysymToKeycode(conn_->dpy(), XK_Num_Lock);
      for (int m = 0; m < 8 && nl != 0; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
          if (map->modifiermap[m * map->max_keypermod + k] == nl) num_lock = 1u << m;
        }
      }
    }
    lock_masks_ = {0, LockMask};
    if (num_lock != 0 && (num_lock & kChordMask) == 0) {
      lock_masks_.push_back(num_lock);
      lock_masks_.push_back(num_lock | LockMask);
    }
  }

  void on_event(XEvent& ev) {
    switch (ev.type) {
      case KeyPress:
        on_key(ev.xkey.keycode, ev.xkey.state, KeyState::pressed);
        break;
      case KeyRelease:
        if (!detectable_repeat_ && is_repeat(ev)) break;
        on_key(ev.xkey.keycode, ev.xkey.state, KeyState::released);
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingKeyboard || ev.xmapping.request == MappingModifier) {
          regrab_all();
        }
        break;
      default:
        break;
    }
  }

  // Without detectable auto-repeat a held key sends release and press pairs of one time.
  bool is_repeat(const XEvent& release) {
    Display* dpy = conn_->dpy();
    if (XEventsQueued(dpy, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(dpy, &next);
    if (next.type == KeyPress && next.xkey.keycode == release.xkey.keycode &&
        next.xkey.time == release.xkey.time) {
      XNextEvent(dpy, &next);
      return true;
    }
    return false;
  }

  void on_key(unsigned keycode, unsigned state, KeyState what) {
    Accelerator hit;
    ShortcutHandler handler;
    if (what == KeyState::pressed) {
      if (down_.count(keycode) != 0) return;  // the keyboard repeating a held key
      const std::uint8_t mods = modifiers_of(state & kChordMask);
      std::lock_guard lock(mu_);
      bool found = false;
      for (const auto& [a, code] : registered_) {
        if (code == keycode && a.modifiers == mods) {
          hit = a;
          found = true;
          break;
        }
      }
      if (!found) return;
      down_.emplace(keycode, hit);
      handler = handler_;
    } else {
      auto it = down_.find(keycode);
      if (it == down_.end()) return;
      hit = it->second;
      down_.erase(it);
      std::lock_guard lock(mu_);
      handler = handler_;
    }
    if (handler) base::run_contained([&] { handler(hit, what); });
  }

  void regrab_all() {
    std::vector<std::pair<Accelerator, KeyCode>> all;
    {
      std::lock_guard lock(mu_);
      all.assign(registered_.begin(), registered_.end());
    }
    for (const auto& [a, code] : all) grab_code(code, x_mask(a.modifiers), false);
    update_lock_masks();
    std::unordered_map<Accelerator, KeyCode, AcceleratorHash> now;
    for (const auto& [a, old] : all) {
      const KeyCode code = XKeysymToKeycode(conn_->dpy(), static_cast<KeySym>(a.key));
      if (code == 0) {
        log::warn(kTarget, "global shortcut {} lost its key with the new keyboard map",
                  accelerator_text(a));
        continue;
      }
      grab_code(code, x_mask(a.modifiers), true);
      now.emplace(a, code);
    }
    conn_->sync_errors();
    down_.clear();
    std::lock_guard lock(mu_);
    registered_ = std::move(now);
  }

  std::unique_ptr<x11::Connection> conn_;
  std::thread thread_;
  std::thread::id thread_id_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  bool detectable_repeat_ = false;
  std::vector<unsigned> lock_masks_;
  std::unordered_map<unsigned, Accelerator> down_;  // service thread only

  mutable std::mutex mu_;
  ShortcutHandler handler_;
  std::deque<Request> requests_;
  std::unordered_map<Accelerator, KeyCode, AcceleratorHash> registered_;
};

}  // namespace

Result<std::shared_ptr<GlobalShortcuts>> x11_global_shortcuts() {
  auto conn = x11::Connection::open();
  if (!conn) return fail("no display for global shortcuts");
  auto service = std::make_shared<X11Shortcuts>(std::move(conn));
  ORVANE_TRY(service->start());
  return std::shared_ptr<GlobalShortcuts>(service);
}

}  // namespace orvane::platform::shortcuts
