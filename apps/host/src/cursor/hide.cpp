#include "cursor/hide.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "orvane/base/log.hpp"
#include "platform/cursor/cursor.hpp"

namespace orvane::cursor {
namespace {

constexpr std::string_view kHideLog = "orvane::cursor_hide::imp";

struct HideState {
  std::atomic<std::uint8_t> reasons{0};
  std::atomic<bool> parked{false};
  std::atomic<bool> hidden{false};
  std::mutex mu;  // the backend, the hide requests and the one park start
  CursorHideBackend backend;
  bool backend_set = false;
  bool started = false;
  bool available = false;
  bool park_started = false;
  std::unique_ptr<platform::CursorPark> park;
};
HideState& hide_state() {
  static HideState* s = new HideState();  // lives until the process ends
  return *s;
}

CursorHideBackend& backend_locked(HideState& s) {
  if (!s.backend_set) {
    s.backend_set = true;
    s.backend.start = [] { return platform::x11_set_cursor_hidden(false); };
    s.backend.set_hidden = [](bool hidden) { return platform::x11_set_cursor_hidden(hidden); };
    s.backend.start_park = [&s](std::function<bool()> parked) -> Status {
      auto park = platform::start_x11_cursor_park(std::move(parked));
      if (!park.ok()) return park.error();
      s.park = std::move(park.value());
      return {};
    };
  }
  return s.backend;
}

bool runtime_available_locked(HideState& s) {
  if (!s.started) {
    s.started = true;
    auto& backend = backend_locked(s);
    s.available = !backend.start || backend.start().ok();
    if (!s.available) {
      log::warn(kHideLog,
                "cursor: no magnification runtime, so this machine keeps its own pointer under a "
                "chosen one");
    }
  }
  return s.available;
}

void start_park_locked(HideState& s) {
  if (s.park_started) return;
  s.park_started = true;
  auto started = backend_locked(s).start_park([&s] { return s.parked.load(); });
  if (!started.ok())
    log::warn(kHideLog,
              "roam: no parking thread, so this machine keeps its pointer while crossed off");
}

}  // namespace

void set_cursor_hide_backend(CursorHideBackend backend) {
  HideState& s = hide_state();
  std::lock_guard lock(s.mu);
  s.backend = std::move(backend);
  s.backend_set = true;
  s.started = false;
  s.available = false;
  s.park_started = false;
  s.park.reset();
  s.hidden.store(false);
}

void set_cursor_hide_reason(HideReason reason, bool on) {
  HideState& s = hide_state();
  const std::uint8_t mask = reason == HideReason::host_drawing ? 1 : 2;
  std::uint8_t old = s.reasons.load();
  std::uint8_t now = 0;
  do {
    now = on ? static_cast<std::uint8_t>(old | mask) : static_cast<std::uint8_t>(old & ~mask);
  } while (!s.reasons.compare_exchange_weak(old, now));
  s.parked.store((now & 2) != 0);
  if ((now & 2) != 0) {
    std::lock_guard lock(s.mu);
    start_park_locked(s);
  }
  set_system_cursor_hidden(now != 0);
}

std::uint8_t cursor_hide_reasons() {
  return hide_state().reasons.load();
}
bool pointer_parked() {
  return hide_state().parked.load();
}
void end_cursor_park() {
  HideState& s = hide_state();
  std::unique_ptr<platform::CursorPark> park;
  {
    std::lock_guard lock(s.mu);
    park = std::move(s.park);
    s.park_started = false;
  }
  park.reset();  // joins the thread, outside the lock its next park would take
}
bool system_cursor_hidden() {
  return hide_state().hidden.load();
}

bool set_system_cursor_hidden(bool hidden) {
  HideState& s = hide_state();
  std::lock_guard lock(s.mu);
  if (hidden == s.hidden.load()) return hidden;
  if (!runtime_available_locked(s)) return false;
  auto done = backend_locked(s).set_hidden(hidden);
  if (!done.ok()) {
    log::warn(kHideLog, "cursor: the magnifier refused");
    return !hidden;
  }
  s.hidden.store(hidden);
  return hidden;
}

void show_system_cursor_at_start() {
  HideState& s = hide_state();
  std::lock_guard lock(s.mu);
  if (!runtime_available_locked(s)) return;
  (void)backend_locked(s).set_hidden(false);
  s.hidden.store(false);
}

}  // namespace orvane::cursor
