// The saved desk: which paired computers hang on which side of which machine, and which of
// this machine's screens are lent to whom. Kept as one compact JSON object under the
// settings key "roam_layout":
//
//   {"version":2,"mounts":{"<host id>":{"to":"@home","side":"right","at":0.5}},
//    "loans":[{"screen":"display:1","to":"<host id>"}]}
//
// "mounts" is kept in ascending byte order of the host ids; a host id given twice keeps the
// later value. A record of another version, or one that does not read, loads as the empty
// desk (it stays stored until the next save replaces it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::desk_layout {

inline constexpr std::string_view kDeskLayoutLog = "orvane::desk_layout";
// The id that names this machine wherever the desk expects a machine id.
inline constexpr std::string_view kHome = "@home";
inline constexpr std::uint32_t kLayoutVersion = 2;

// Listed in this order everywhere; wire tags "left", "right", "top", "bottom".
enum class Side : std::uint8_t { left = 0, right = 1, top = 2, bottom = 3 };
inline constexpr Side kSides[] = {Side::left, Side::right, Side::top, Side::bottom};
std::string_view side_name(Side side);
std::optional<Side> side_of(std::string_view name);
Side opposite(Side side);
// left and right run along y.
inline bool is_vertical_edge(Side side) {
  return side == Side::left || side == Side::right;
}

struct Mount {
  std::string to;  // another mounted machine's host id, or "@home"
  Side side = Side::right;
  double at = 0;  // along that side, as a fraction of its length (kept as saved)
  bool operator==(const Mount&) const = default;
};

struct Loan {
  std::string screen;  // one of this machine's display source ids
  std::string to;      // the borrower's host id
  bool operator==(const Loan&) const = default;
};

class DeskGeometry;

struct Layout {
  std::uint32_t version = kLayoutVersion;
  std::map<std::string, Mount> mounts;  // byte order of the host ids
  std::vector<Loan> loans;
  bool operator==(const Layout&) const = default;

  // In-memory edits; the caller saves. Both keep the order of the loans left.
  void drop_loans_to(std::string_view host_id);
  void drop_loan_of(std::string_view screen);

  // Hangs `child` on side `side` of `parent` at `at`, replacing its earlier mount. Refused
  // (false, nothing changes) for "@home" as the child and for a mount that would close a
  // ring (the parent is the child or hangs, directly or not, off it).
  bool mount(std::string_view child, std::string_view parent, Side side, double at);
  // Takes `id` off the desk; whatever hung on it is re-hung on its parent at its side, at
  // the place along the edge it had in `geometry` (taken before the edit), as far as the
  // minimum overlap allows. False when `id` had no mount.
  bool unhang(const DeskGeometry& geometry, std::string_view id);
  // Lends `screen` to `peer`, dropping that screen's and that peer's earlier loans. Refused
  // (false) for "@home" as the borrower.
  bool lend(std::string_view screen, std::string_view peer);
};

// Readers in the system's typed form ("struct Layout", "struct Mount", "struct Loan").
Status read_json(json::Reader& r, Mount& out);
Status read_json(json::Reader& r, Loan& out);
Status read_json(json::Reader& r, Layout& out);

json::Value layout_json(const Layout& layout);
// The compact text, as stored.
std::string write_layout(const Layout& layout);
// The record from its stored text, whatever its version; the refusal says what did not read.
Result<Layout> read_layout(std::string_view text);

// The saved desk; the empty desk when the key is absent (silently), when the record does not
// read (warn "roam: the desk didn't parse; starting from an empty one", field err) or is of
// another version (info "roam: the saved desk is from an older shape; starting empty").
// Never fails.
Layout load_saved_desk(hub::Hub& hub);

// Saves the desk whole (the hub announces the change); the store's error otherwise.
Status save_saved_desk(hub::Hub& hub, const Layout& layout);

// One load-edit-save of the saved desk under its edit lock: `edit` changes the loaded desk
// and answers whether it changed anything; only then is the desk saved. Answers whether it
// was saved, or the store's error. A refusal that `edit` wants reported goes in `refusal`
// (the desk is then not saved and the refusal is answered as the error).
Result<bool> edit_saved_desk(
    hub::Hub& hub, const std::function<bool(Layout&, std::optional<std::string>& refusal)>& edit);

}  // namespace orvane::desk_layout
