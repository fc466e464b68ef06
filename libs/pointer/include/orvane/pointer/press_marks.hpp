// The short-lived marks drawn around the pointer for what the hands did: arcs for presses
// (inner arcs for multi-clicks), chevrons for middle clicks and scroll bursts, a dashed halo
// while modifiers are held. Computed from a pointer history at one moment.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/pointer/pointer_history.hpp"
#include "orvane/pointer/pointer_kinds.hpp"

namespace orvane::pointer {

struct PointerMark {
  enum class Kind { press, wheel, scroll };
  enum class Phase { out, held, release, burst };
  double at = 0;  // the down, the release, the burst or the middle click
  Kind kind = Kind::press;
  Phase phase = Phase::out;
  double progress = 0;  // 0..1 through the phase
  double x = 0, y = 0;  // history position
  std::optional<std::string> button;
  std::optional<std::uint64_t> clicks;
  double dx = 0, dy = 0;
  std::vector<std::string> mods;
  std::uint8_t by = 0;
  bool operator==(const PointerMark&) const = default;
};

// The gestures a pointer kind animates itself: "press.primary", "press.secondary",
// "press.middle", "scroll", "modifier".
using Articulation = std::set<std::string, std::less<>>;

inline constexpr double kDefaultMarkClearance = 13;

// The marks at t, sorted by `at` (stable).
std::vector<PointerMark> pointer_marks(const PointerHistory& history, double t);
bool has_marks(const PointerHistory& history, double t);
// Paints the marks of the frame's history at its moment around their projected positions;
// `clearance` in points (none: 13).
void paint_pointer_marks(canvas::Canvas2d& canvas, const PointerFrame& frame,
                         std::optional<double> clearance, const Articulation& articulation);

Articulation builtin_articulation(PointerKind kind);
// The built-in kinds' clearance in points; os and plugins: none (the caller's own).
std::optional<double> builtin_mark_clearance(PointerKind kind);

}  // namespace orvane::pointer
