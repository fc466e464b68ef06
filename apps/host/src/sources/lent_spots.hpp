// Where lent displays sit among the others: the spot of a display relative to the
// neighbour it shares the longest edge with, and the spots remembered per client and side
// in the settings row "roam_loan_spots", so that a display lent again on the same side
// comes back where the user last put it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::sources {

inline constexpr std::string_view kLentSpotsKey = "roam_loan_spots";

enum class Side : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
std::string_view side_json_name(Side s);  // "left", ...
std::string_view side_key_name(Side s);   // "Left", ...
std::optional<Side> side_of_json_name(std::string_view text);

struct BesideSpot {
  std::uint32_t anchor = 0;
  std::int32_t dx = 0, dy = 0;
  Side or_side = Side::Left;
  bool operator==(const BesideSpot&) const = default;
};
using Spot = std::variant<Side, BesideSpot>;

json::Value spot_json(const Spot& spot);
// {"side": "left"} or {"beside": {"anchor","dx","dy","or"}} (or its four values as an array).
std::optional<Spot> spot_of_json(const json::Value& v);
// Whether two spots differ for keeping: variant, side byte, or anchor and offset.
bool spot_differs(const std::optional<Spot>& held, const Spot& now);

// One display: its number and its rectangle x, y, width, height in desktop pixels.
using DisplayRect = std::pair<std::uint32_t, std::array<double, 4>>;
// The display's spot beside the display it shares the longest edge with (edges within
// 1 pixel touch; between equal lengths the later one wins); none when it is not listed or
// touches nothing.
std::optional<Spot> spot_of_display(std::uint32_t display, const std::vector<DisplayRect>& list,
                                    Side side);

using SpotMap = std::map<std::string, Spot>;
// "<client id>/<Side>".
std::string spot_key(std::string_view client_id, Side side);
// The stored map; empty when missing or unreadable.
SpotMap lent_display_spots(hub::Hub& hub);
std::optional<Spot> saved_lent_display_spot(hub::Hub& hub, std::string_view client_id, Side side);
Status write_lent_display_spots(hub::Hub& hub, const SpotMap& map);

}  // namespace orvane::sources
