#include "appwatch/appwatch.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "appwatch/window_events.hpp"
#include "commands/shared_state.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/screen/screen.hpp"
#include "commands/shared_objects.hpp"

namespace orvane::appwatch {

namespace {

constexpr std::string_view kTarget = "orvane::appwatch::imp";


}  // namespace

void notify_window_track() {
  if (const auto f = slots::window_track_notifier.get()) f();
}

Snapshot shown_window_snapshot(platform::ScreenSystem& screen, std::uint32_t own_pid) {
  Snapshot out;
  auto listed = screen.windows(kListedWindows);
  if (!listed.ok()) return out;
  for (const auto& w : *listed) {
    if (own_pid != 0 && w.process_id == own_pid) continue;
    if (w.viewable && !w.minimised && !w.shell) out.push_back(w.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void run_appwatch(base::Queue<Wake>& wakes, const WatchSteps& steps,
                  const base::CancelToken& stop) {
  Snapshot kept = steps.snapshot();
  std::uint32_t foreground = steps.foreground().value_or(0);
  while (!stop.cancelled()) {
    if (!wakes.pop()) return;  // closed
    if (stop.wait_for(kSettle)) return;
    while (wakes.try_pop()) {
    }
    Snapshot now = steps.snapshot();
    // The foreground stays where it was while one of our own windows has it.
    const std::uint32_t fg = steps.foreground().value_or(foreground);
    const bool list_changed = now != kept;
    if (list_changed || fg != foreground) steps.notify(list_changed);
    kept = std::move(now);
    foreground = fg;
    if (stop.wait_for(kPause)) return;
  }
}

void notify_sources_available(hub::Hub& hub) {
  hub::notify(hub.channels().sources);
  hub.emit_if_ready("sources:available-changed");
}

namespace slots {
wiring::Slot<std::function<void()>> window_track_notifier{"appwatch.window_track_notifier"};
}  // namespace slots

namespace {

// The watcher's two threads, owned for the rest of the process: stopped and joined when
// it ends normally.
struct Watchers {
  std::shared_ptr<base::Queue<Wake>> wakes = std::make_shared<base::Queue<Wake>>();
  base::OwnedThread watch;
  base::OwnedThread hooks;
  ~Watchers() {
    wakes->close();
    hooks.stop();
    watch.stop();
  }
};

}  // namespace

void start_appwatch_once(std::shared_ptr<commands::SharedState> app) {
  static Watchers watchers;
  static std::once_flag once;
  std::call_once(once, [&] {
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    auto wakes = watchers.wakes;
    std::weak_ptr<commands::SharedState> weak = app;
    // Shared by both threads; none without a display, when the foreground reads as none.
    std::shared_ptr<platform::WindowEvents> events;
    if (auto opened = platform::x11_window_events(); opened.ok()) events = std::move(*opened);
    try {
      watchers.watch = base::OwnedThread("app-watch", [wakes, weak, own_pid,
                                                       events](const base::CancelToken& stop) {
        auto screen = platform::x11_screen_system();
        WatchSteps steps;
        steps.snapshot = [&] { return shown_window_snapshot(*screen, own_pid); };
        steps.foreground = [&]() -> std::optional<std::uint32_t> {
          if (!events) return 0;
          return foreground_of(*events, own_pid);
        };
        steps.notify = [weak](bool list_changed) {
          auto a = weak.lock();
          auto hub = a ? a->get(commands::shared::hub) : nullptr;
          if (!hub) return;  // a round without the Hub notifies nothing
          if (list_changed) {
            notify_window_track();
            notify_sources_available(*hub);
          }
          hub->channels().arrangement.send(std::nullopt);
        };
        run_appwatch(*wakes, steps, stop);
      });
    } catch (const std::system_error& e) {
      log::emit(log::Level::error, kTarget, "appwatch: watcher spawn failed",
                {{"error", e.what()}});
      return;
    }
    try {
      watchers.hooks = base::OwnedThread(
          "app-watch-hooks", [wakes, own_pid, events](const base::CancelToken& stop) {
            if (!events || !watch_window_events(
                               *events, own_pid, [&] { (void)wakes->try_push(Wake{}); }, stop)) {
              log::warn(kTarget,
                        "appwatch: no hooks took; the picker refreshes only when reopened");
            }
          });
    } catch (const std::system_error& e) {
      log::emit(log::Level::error, kTarget, "appwatch: hook thread spawn failed",
                {{"error", e.what()}});
    }
  });
}

}  // namespace orvane::appwatch
