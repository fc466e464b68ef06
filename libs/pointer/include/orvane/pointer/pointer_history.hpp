// The short, time-ordered record of what the pointer did: moves, button downs and ups and
// wheel scrolls, with downs paired to their ups. A plain value without locking: its owner
// mutates it. Times and positions are the feeder's own; the history never converts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::pointer {

// One event. `kind` is "down", "up", "scroll" or "move"; any other kind counts as motion.
struct PointerEvent {
  std::optional<std::uint64_t> clicks;  // absent counts as 1 for a press
  std::optional<double> dx, dy;         // a scroll's distance
  std::string kind;
  std::vector<std::string> mods;
  std::optional<std::string> button;  // "primary", "secondary", "middle", "other"; absent: "other"
  double at_secs = 0;
  double x = 0, y = 0;
  std::uint8_t by = 0;  // 0 the operator, 1 a remote client
};

// A down paired with its up.
struct Press {
  std::optional<double> until;  // the up's time; absent while held
  std::string button;
  std::vector<std::string> mods;
  double at = 0;
  double x = 0, y = 0;
  double up_x = 0, up_y = 0;  // the down's position until an up is paired
  std::uint64_t clicks = 1;
  std::uint8_t by = 0;
};

// The most events a live history keeps, whatever span its pointer kind asks for.
inline constexpr std::size_t kMaxLiveEvents = 100000;

class PointerHistory {
 public:
  // Appends; an event earlier than the last one is raised to the last one's time.
  void push(PointerEvent event);
  // The events with from ≤ at_secs ≤ to, in order, in place.
  std::span<const PointerEvent> between(double from, double to) const;
  // The presses that touch the span: down at or before `to` and not released before `from`,
  // in the order of their downs. Middle-button downs are no presses; an up without an open
  // press of its button is ignored; a second down of a button leaves the first one held.
  std::vector<Press> presses(double from, double to) const;
  // The scroll bursts ending in [from, to]: runs of scroll events no more than `gap` apart,
  // each stamped with its last event (time, position, modifiers) and carrying summed dx, dy.
  std::vector<PointerEvent> bursts(double from, double to, double gap) const;
  // Drops the events no drawing of [now - keep, now] needs; the down of a press released at
  // or after the cutoff, or still held, stays.
  void trim(double now, double keep);
  // Keeps only the newest `max_events` events.
  void cap(std::size_t max_events);
  // The last event at or before t.
  const PointerEvent* last_at(double t) const;
  const std::vector<PointerEvent>& events() const { return events_; }
  bool empty() const { return events_.empty(); }

 private:
  const std::vector<Press>& paired() const;
  std::vector<PointerEvent> events_;
  mutable std::optional<std::vector<Press>> presses_;  // built on first use, dropped by changes
};

// The presses of `all` that touch the span [from, to].
std::vector<Press> collect_presses_in_span(std::span<const Press> all, double from, double to);

}  // namespace orvane::pointer
