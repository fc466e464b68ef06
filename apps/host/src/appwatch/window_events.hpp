// The display's window events for the watcher, through the desktop-standard root properties
// (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW) and the events of the listed client windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "orvane/base/sync.hpp"

namespace orvane::appwatch {

// Listens until the display connection ends (or `stop` is cancelled), calling `wake` for
// every window event of another program: a client window listed or unlisted, mapped or
// unmapped, its state (minimised, hidden) changed, or the foreground moved to it. Answers
// false at once when no display can be opened.
bool watch_window_events(std::uint32_t own_pid, const std::function<void()>& wake,
                         const base::CancelToken& stop = {});

// The foreground window (_NET_ACTIVE_WINDOW) on a connection of its own; one thread at a time.
class ForegroundReader {
 public:
  ForegroundReader();
  ~ForegroundReader();
  // 0 for none; none when it belongs to `own_pid`.
  std::optional<std::uint32_t> read(std::uint32_t own_pid);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::appwatch
