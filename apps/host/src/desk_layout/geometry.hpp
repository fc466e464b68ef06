// The desk's geometry: the saved desk and every machine's screens laid out in one desk
// space (this machine's own screen coordinates, y downward, rectangles half-open), and the
// geometric questions and edit rules of the desk. Pure computation over values: the desk
// task rebuilds it on every desk refresh and publishes it as one immutable shared value.
//
// Numbers a peer reports are not trusted to be finite: a screen with a coordinate or size
// that is not finite (or a negative size) is left out of the layout, and every result that
// would not be finite is dropped, so no layout and no question ever aborts or loops.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desk_layout/desk_peer.hpp"
#include "desk_layout/layout.hpp"

namespace orvane::desk_layout {

inline constexpr double kMinimumOverlap = 120;
inline constexpr double kDefaultFrameWidth = 1440;
inline constexpr double kDefaultFrameHeight = 900;
inline constexpr double kHomeTouchTolerance = 0.5;
inline constexpr double kLoanTouchTolerance = 1;

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
  bool contains(double px, double py) const {
    return x <= px && px < x + width && y <= py && py < y + height;
  }
};
Rect rect_of(const DeskDisplay& d);

// One paired peer as the layout sees it.
struct DeskMember {
  std::string host_id;
  std::string host_name;
  std::vector<DeskDisplay> screens;  // its own coordinates
  // (peer display id, home screen id) of a lent screen it shows.
  std::optional<std::pair<std::string, std::string>> borrowed;
  bool live = false;       // the screens came from the link
  bool connected = false;  // its link is up
};

// A borrower's display shown on a screen this machine lent to it (never placed itself).
struct BorrowedScreen {
  std::string id;
  Rect rect;  // the borrower's own coordinates
  std::string home_screen;
  bool operator==(const BorrowedScreen&) const = default;
};

struct PlacedMachine {
  std::string id;    // "@home" for this machine
  std::string name;  // empty for this machine
  std::vector<DeskDisplay> screens;
  std::vector<BorrowedScreen> borrowed;
  std::optional<Mount> mount;  // as saved; none for this machine
  Point origin;                // frame, own coordinates
  Size size;
  Point offset;  // desk point = own point + offset
  bool live = true, connected = true, has_screens = false;

  Rect desk_frame() const {
    return {origin.x + offset.x, origin.y + offset.y, size.width, size.height};
  }
  // Along the edge axis of `side`: the desk start and the extent.
  double desk_start(Side side) const;
  double extent(Side side) const;
};

// (neighbour position, [from, to) along the machine's edge, its own coordinates).
struct EdgeContact {
  std::size_t neighbour = 0;
  double from = 0, to = 0;
  bool operator==(const EdgeContact&) const = default;
};
// [from, to) along one side, desk coordinates.
struct FreeGap {
  double from = 0, to = 0;
  bool operator==(const FreeGap&) const = default;
};
// left, right, top, bottom.
using FreeGaps = std::array<std::vector<FreeGap>, 4>;

class DeskGeometry {
 public:
  // This machine first, then the peers in placing order.
  std::vector<PlacedMachine> machines;
  std::unordered_map<std::string, std::size_t> index;

  const PlacedMachine* find(std::string_view id) const;
  std::optional<std::size_t> position(std::string_view id) const;
  const PlacedMachine& home() const { return machines.front(); }
};

// Members in the order of the paired peers: live screens from the desk's entry when it has
// any, else the saved screens times `scale` (this machine's display scale at (0, 0); not
// above 0 or not finite counts as 1).
std::vector<DeskMember> build_desk_members(const std::vector<Peer>& peers,
                                           const std::map<std::string, DeskPeer>& entries,
                                           double scale);
DeskGeometry layout_desk(const std::vector<DeskDisplay>& displays, const Layout& layout,
                         const std::vector<DeskMember>& members);

std::optional<Side> side_towards_home(const DeskGeometry& g, std::string_view id);
std::vector<std::size_t> edge_neighbours(const DeskGeometry& g, std::size_t machine, Side side);
std::vector<EdgeContact> edge_contacts(const DeskGeometry& g, std::size_t machine, Side side);
FreeGaps free_gaps(const DeskGeometry& g, std::string_view id,
                   std::optional<std::string_view> excluded = std::nullopt);
double seam_length(const DeskGeometry& g, std::string_view id);
// The `at` to store for `child` hung on `side` of `parent`, moved into the nearest free gap
// and clamped for the minimum overlap.
double place_at(const DeskGeometry& g, std::string_view child, std::string_view parent, Side side,
                double child_extent, double requested_at);
bool home_screen_touches(const DeskGeometry& g, std::string_view home_screen,
                         std::string_view machine);
bool loan_touches(const DeskGeometry& g, std::string_view home_screen, std::string_view borrower);

// The bounding-box size of saved screens times the scale; 1440 x 900 without screens.
Size saved_screens_size(const std::vector<DeskDisplay>& screens, double scale);

// The geometric facts of one peer's row of the desk view.
struct MachineRowFacts {
  bool placed = false;
  std::optional<Rect> frame;
  Size size;
  bool has_screens = false;
  std::vector<DeskDisplay> screens;  // desk space
  std::optional<FreeGaps> free;
  std::optional<Mount> mount;
  double seam = 0;
};
std::vector<MachineRowFacts> desk_view_rows(const DeskGeometry& g, const Layout& layout,
                                            const std::vector<Peer>& peers, double scale);

struct LoanRowFacts {
  std::optional<DeskDisplay> display;  // desk space
  bool touches = false;
};
std::vector<LoanRowFacts> loan_view_rows(const DeskGeometry& g, const Layout& layout);

// The clamp of a mount's `at` for the minimum overlap, bounds put in order first:
// parent extent e, child extent c.
double clamp_at_for_overlap(double at, double e, double c);

}  // namespace orvane::desk_layout
