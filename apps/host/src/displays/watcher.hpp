// The display reconfiguration watcher: notices monitors that are added, removed, moved or
// resized, or a work area that changes, and runs the catch-up of everything sized to
// the displays, in a fixed order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "orvane/base/sync.hpp"
#include "platform/screen/screen.hpp"
#include "runtime/timer.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::displays {

// One record per monitor, in the display server's order; two snapshots are equal when
// they hold the same records in the same order.
using LayoutSnapshot = std::vector<platform::MonitorLayout>;
using SnapshotFn = std::function<LayoutSnapshot()>;

// The monitor layout as the screen service reports it now.
LayoutSnapshot monitor_layout_snapshot(platform::ScreenSystem& screen);

// What a change of the displays sets going. The areas that follow the displays install
// their steps at start-up; a step that is not installed is passed over. Safe to use from
// any thread.
class Reconfiguration {
 public:
  void set_refresh_overlay_sources(std::function<void()> step);
  // The HUD windows are re-fitted on the UI thread: the step posts its work there.
  void set_refit_hud_windows(std::function<void()> step);
  void set_notify_window_track(std::function<void()> step);
  // The Hub, once it is registered; the Hub's steps run only while it is there.
  void set_hub(std::shared_ptr<hub::Hub> hub);
  void set_announce_available_sources(std::function<void(hub::Hub&)> step);
  void set_keep_lent_display_spot(std::function<void(hub::Hub&)> step);

  // The catch-up, once: log, overlays, HUD windows, window tracking, then with the Hub a
  // notice on its displays channel, the available-sources announcement and the places
  // of lent displays.
  void on_display_reconfiguration();

 private:
  std::mutex mu_;
  std::function<void()> refresh_overlay_sources_;
  std::function<void()> refit_hud_windows_;
  std::function<void()> notify_window_track_;
  std::shared_ptr<hub::Hub> hub_;
  std::function<void(hub::Hub&)> announce_available_sources_;
  std::function<void(hub::Hub&)> keep_lent_display_spot_;
};

inline constexpr std::chrono::milliseconds kWatchPeriod{1000};

// Takes a first snapshot (no catch-up for it), then every period a new one; each that
// differs from the one kept replaces it and runs the catch-up. Runs until `stop` is
// cancelled (the program's watcher never is).
void display_watch_loop(Reconfiguration& app, const SnapshotFn& snapshot,
                        const base::CancelToken& stop = {},
                        std::chrono::milliseconds period = kWatchPeriod);

// The same watch as periodic work on the runtime, each look on its blocking pool: the first
// look takes the first snapshot, each later one (a period after the one before, none while
// one is under way) compares. It runs until the timer answered is stopped or goes.
runtime::Timer start_display_watcher(const std::shared_ptr<runtime::Runtime>& runtime,
                                     std::shared_ptr<Reconfiguration> app, SnapshotFn snapshot,
                                     std::chrono::milliseconds period = kWatchPeriod);

}  // namespace orvane::displays
