// Where a pointer point goes when it moves over the desk: off this machine's screens onto a
// mounted peer, across from one machine to another, back home, or onto and off a display a
// borrower shows on a screen this machine lent to it. Pure computation over one published
// geometry; a walk across machines takes at most as many hops as there are machines, and a
// point that is not finite never lands anywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desk_layout/geometry.hpp"

namespace orvane::desk_layout {

inline constexpr double kEdgeProximity = 2;
inline constexpr double kProbeDistance = 1;
inline constexpr double kEntryInset = 1;
inline constexpr double kContinueTolerance = 1;

struct CrossingTarget {
  std::string machine;  // host id
  std::string screen;   // one of its screens or borrowed screens
  double nx = 0, ny = 0;
  double x = 0, y = 0;  // that machine's own coordinates
  bool operator==(const CrossingTarget&) const = default;
};

namespace landing {
struct Home {
  double x = 0, y = 0;
  bool operator==(const Home&) const = default;
};
struct Nowhere {
  bool operator==(const Nowhere&) const = default;
};
}  // namespace landing
// A machine, home (a point of this machine), or nowhere.
using Landing = std::variant<CrossingTarget, landing::Home, landing::Nowhere>;

struct ExitProbe {
  double strength = 0;
  Point probe;
  Side side = Side::left;
  bool operator==(const ExitProbe&) const = default;
};

struct ScreenPoint {
  std::string screen;
  double nx = 0, ny = 0;
  Point point;
  bool operator==(const ScreenPoint&) const = default;
};

std::vector<ExitProbe> exit_probes(const Rect& screen, Point p, Point motion);
std::vector<Side> exit_sides(const Rect& r, Point moved, Point motion);
std::optional<std::pair<std::size_t, Point>> hop_across(const DeskGeometry& g, std::size_t machine,
                                                        Side side, Point p);
std::optional<CrossingTarget> cross_from_home(const DeskGeometry& g, Point p, Point motion);
std::optional<std::string> eligible_across(const DeskGeometry& g, Point p, Point motion);
Landing land_on_machine(const DeskGeometry& g, std::string_view machine, Point p0, Point motion);
Landing land_pinned(const DeskGeometry& g, std::string_view machine, Point p0, Point motion);
Landing land_after_hop(const DeskGeometry& g, std::size_t from, std::size_t reached, Point q);
Point enter_screen_edge(const Rect& screen, Side side, Point p);
// Over `screens` then `borrowed` (in that order).
std::optional<ScreenPoint> nearest_screen_point(const std::vector<DeskDisplay>& screens,
                                                const std::vector<BorrowedScreen>& borrowed,
                                                Point p);
std::optional<Point> clamp_to_home(const DeskGeometry& g, Point p);
std::optional<Point> point_to_home(const DeskGeometry& g, std::string_view machine, Point p);
std::optional<Point> normalised_on_screen(const DeskGeometry& g, std::string_view machine,
                                          std::string_view screen, Point p);

}  // namespace orvane::desk_layout
