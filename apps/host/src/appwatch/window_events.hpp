// The window events that matter to the watcher: those of other programs' windows. A
// window of this program listed, shown, hidden or brought forward wakes nobody.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "orvane/base/sync.hpp"
#include "platform/window_events/window_events.hpp"

namespace orvane::appwatch {

// Sorts events into those that wake the watcher and those that do not, remembering which
// listed windows are this program's own (`own_pid`; 0 treats every window as another's).
class WindowEventFilter {
 public:
  WindowEventFilter(platform::WindowEvents& events, std::uint32_t own_pid);
  // Whether `event` concerns another program's window: a client window of another
  // program listed or unlisted, shown or hidden, its state changed, or the foreground
  // moved to anything but one of this program's windows. The first list seen is taken as
  // known and wakes nobody.
  bool wakes(const platform::WindowEvent& event);

 private:
  bool follow(std::uint32_t window);  // answers whether the window is this program's

  platform::WindowEvents& events_;
  std::uint32_t own_pid_;
  bool listed_ = false;                    // a first list was seen
  std::map<std::uint32_t, bool> clients_;  // listed windows and whether they are ours
};

// Listens until the display connection ends (or `stop` is cancelled), calling `wake` for
// every event of another program's window. Answers false at once when the events cannot
// be read.
bool watch_window_events(platform::WindowEvents& events, std::uint32_t own_pid,
                         const std::function<void()>& wake, const base::CancelToken& stop = {});

// The foreground window: 0 for none; none when it belongs to `own_pid`.
std::optional<std::uint32_t> foreground_of(platform::WindowEvents& events, std::uint32_t own_pid);

}  // namespace orvane::appwatch
