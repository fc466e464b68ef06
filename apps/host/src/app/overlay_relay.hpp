// The overlay relay: changes of tracked windows and of the window arrangement, handed on to
// the overlays as marks that their attach ladders are stale, at most once every 250 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::hub {
class Hub;
}
namespace orvane::app {

// One hand-on: every source (no source and no windows), one source, or a list of windows.
struct StaleMark {
  std::optional<std::string> source;
  std::optional<std::vector<std::uint32_t>> windows;
  bool operator==(const StaleMark&) const = default;
};

// What is pending between hand-ons; told the time by its caller.
class OverlayRelay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSpacing{250};

  void tracked_window(std::string source) { sources_.insert(std::move(source)); }
  // Window ids as the arrangement channel names them ("window:N" or N); none = every window.
  void arrangement(const std::optional<std::vector<std::string>>& windows);
  // A receiver fell behind: every source is marked.
  void lagged() { all_ = true; }
  bool pending() const { return all_ || !sources_.empty() || !windows_.empty(); }
  // When what is pending may be handed on: `now` once 250 ms have passed since the last
  // hand-on, else the moment they will have. Nothing pending: none.
  std::optional<Clock::time_point> due_at(Clock::time_point now) const;
  // The marks to hand on now (and the pending ones cleared), or none while the last hand-on
  // is less than 250 ms back or nothing is pending.
  std::vector<StaleMark> take_due(Clock::time_point now);

 private:
  bool all_ = false;
  std::set<std::string> sources_;
  std::set<std::uint32_t> windows_;
  std::optional<Clock::time_point> last_flush_;
};

// Follows the Hub's tracked-window and arrangement channels on the runtime and hands the
// marks to `mark`: it reads the channels when something is sent on them, and wakes once
// more when the spacing held marks back. Runs while the returned handle lives.
std::shared_ptr<void> start_overlay_relay(const std::shared_ptr<hub::Hub>& hub,
                                          std::function<void(const StaleMark&)> mark);

}  // namespace orvane::app
