// The arrangement watcher: while something in the program is interested in windows (it
// was poked within the last 120 s), samples the arrangement of the top-level windows when
// the desktop signals a change (every 5 s besides; every 250 ms where no signal can be had),
// every 120 ms while it keeps changing, and, once it settles or has moved for 1.5 s,
// announces which windows only moved ("windows translated") and which windows' trees went
// stale ("windows changed"). Thread "arrangement", started by the first poke.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_events/window_events.hpp"
#include "window_track/services.hpp"

namespace orvane::window_track {

inline constexpr auto kArrangementPark = std::chrono::seconds(120);
inline constexpr auto kArrangementQuiet = std::chrono::milliseconds(250);
inline constexpr auto kArrangementMoving = std::chrono::milliseconds(120);
inline constexpr auto kArrangementLongest = std::chrono::milliseconds(1500);
// With a desktop signal: the longest wait for one before the arrangement is read anyway.
inline constexpr auto kArrangementBackstop = std::chrono::seconds(5);

// The cheap per-tick fingerprint of one window: half-pixel integers.
struct ArrangementEntry {
  std::string key;
  std::int64_t x2 = 0, y2 = 0, w2 = 0, h2 = 0;
  bool opaque = true;
  bool operator==(const ArrangementEntry&) const = default;
};
std::vector<ArrangementEntry> arrangement_fingerprint(const std::vector<TopLevelWindow>& windows);
std::vector<ArrangedWindow> arranged_windows(const std::vector<TopLevelWindow>& windows);

class ArrangementWatcher {
 public:
  using ServicesLookup = std::function<std::shared_ptr<const TrackServices>()>;
  // Opens the signal of arrangement changes, on the watcher's thread; none: the watcher
  // samples on a clock.
  using SignalOpener = std::function<std::shared_ptr<platform::DesktopSignal>()>;
  // `park`: how long after the last poke the watcher stops sampling.
  explicit ArrangementWatcher(ServicesLookup services,
                              std::chrono::milliseconds park = kArrangementPark,
                              SignalOpener open_signal = {});
  ~ArrangementWatcher();
  ArrangementWatcher(const ArrangementWatcher&) = delete;
  ArrangementWatcher& operator=(const ArrangementWatcher&) = delete;

  // Notes interest; the first poke starts the thread. A poke that finds the watcher parked
  // wakes it and, before returning, makes every cached tree stale: nothing sampled the
  // desktop meanwhile, so a read that follows walks the windows as they are now.
  void poke();

 private:
  void loop();
  std::uint64_t wait(std::uint64_t last, std::chrono::milliseconds timeout);
  // Waits for a change of the arrangement (true), a wake or the timeout (false); where no
  // signal is open, for a wake or kArrangementQuiet.
  bool wait_for_change(std::uint64_t& last);
  bool active();
  std::vector<TopLevelWindow> read(const TrackServices& s);

  ServicesLookup services_;
  std::chrono::milliseconds park_;
  SignalOpener open_signal_;
  std::shared_ptr<platform::DesktopSignal> signal_;  // under wake_mu_; waited on by the thread
  std::mutex poke_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_poke_;
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  std::uint64_t wake_ = 0;
  bool stopping_ = false;
  std::once_flag start_;
  std::thread thread_;
};

// The program's watcher.
ArrangementWatcher& arrangement_watcher();

}  // namespace orvane::window_track
