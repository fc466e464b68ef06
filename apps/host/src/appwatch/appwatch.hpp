// The foreground-application watcher: tells the rest of the program when a window of
// another program is opened or closed, shown or hidden, minimised or restored, or when the
// foreground changes. A thread listens to the display's window events and wakes a second
// one, which lets a burst settle, compares the shown windows and the foreground window with
// their last values and announces only real changes: a changed window list goes to the
// window tracker and the sources broadcast ("sources:available-changed"); every change goes
// to the arrangement broadcast. This program's own windows are left out at every step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "orvane/base/sync.hpp"
#include "wiring/slots.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::hub {
class Hub;
}
namespace orvane::platform {
class ScreenSystem;
}

namespace orvane::appwatch {

inline constexpr std::chrono::milliseconds kSettle{150};
inline constexpr std::chrono::milliseconds kPause{350};
inline constexpr std::size_t kListedWindows = 256;

// The shown windows of other programs (viewable, not minimised, not part of the desktop's
// own chrome), sorted by id.
using Snapshot = std::vector<std::uint32_t>;
Snapshot shown_window_snapshot(platform::ScreenSystem& screen, std::uint32_t own_pid);

struct Wake {};

struct WatchSteps {
  std::function<Snapshot()> snapshot;
  // The foreground window; 0 for none; none when it is one of this program's own.
  std::function<std::optional<std::uint32_t>()> foreground;
  // A change was seen; `list_changed` when the window list changed too.
  std::function<void(bool list_changed)> notify;
};

// The watcher's loop: first values, then for each wake-up: settle, drop the wake-ups that
// came meanwhile, compare, notify, pause. Ends when the queue closes or `stop` is cancelled.
void run_appwatch(base::Queue<Wake>& wakes, const WatchSteps& steps,
                  const base::CancelToken& stop = {});

// The sources broadcast and "sources:available-changed" to the pages.
void notify_sources_available(hub::Hub& hub);

// The window tracker's wake-up, which the tracker provides.
namespace slots {
extern wiring::Slot<std::function<void()>> window_track_notifier;
}  // namespace slots
// Wakes the window tracker, when there is one.
void notify_window_track();

// Starts "app-watch" and "app-watch-hooks" the first time only; the Hub is looked up in the
// application's shared state at every round. Spawn failures are logged. The threads are
// stopped and joined when the process ends normally.
void start_appwatch_once(std::shared_ptr<commands::SharedState> app);

}  // namespace orvane::appwatch
