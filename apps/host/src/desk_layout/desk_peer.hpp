// The desk task's record of one paired peer: its paired record, the link that connects to
// it, what the link last reported and the screen-loan state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk_layout/layout.hpp"
#include "roam_link/link.hpp"

namespace orvane::desk_layout {

using roam_link::DeskDisplay;
using roam_link::Peer;
using roam_link::ShortcutModifier;

// How much picture a borrower sends for a lent display: 0 "hidden", 1 "pip", 2 "full";
// 3 (never sent) marks that no tier was asked yet.
using PictureTier = std::uint8_t;
inline constexpr PictureTier kNoTierAsked = 3;

// One loan as asked of one peer: the lent screen, its description and the side of the
// borrower's desktop the new display goes on.
struct LentLoan {
  std::string screen;
  std::optional<std::string> name;
  double width = 0, height = 0, scale = 1, refresh_hz = 60;
  Side side = Side::right;
  bool operator==(const LentLoan&) const = default;
};

// The desk's end of one peer link run: its command queue and whether the run has ended.
class PeerLink {
 public:
  virtual ~PeerLink() = default;
  // Puts one command on the link's queue; false once the run has ended.
  virtual bool send(roam_link::LinkCommand command) = 0;
  virtual bool ended() const = 0;
};
// A running roam link as a PeerLink; dropping it ends the run.
std::unique_ptr<PeerLink> peer_link_of(std::unique_ptr<roam_link::LinkHandle> handle);

struct DeskPeer {
  using Clock = std::chrono::steady_clock;

  Peer peer;                               // the paired record when the link was started
  std::vector<DeskDisplay> live_screens;   // what the link last reported
  std::optional<std::string> note;         // why it is not connected; none when it came up
  std::optional<std::string> unreachable;  // what stood in the way when it could not be reached
  std::optional<LentLoan> loan;            // the loan asked of this peer
  std::optional<std::string> lent_source;  // the peer's display for the loan
  std::optional<std::string> loan_refusal;
  PictureTier picture_tier = kNoTierAsked;
  Clock::time_point link_started_at = Clock::now();
  std::optional<Clock::time_point> last_ask;  // when this machine last asked to be let in
  // The link's command queue and its run: sending fails once the run has ended; dropping
  // it ends the run.
  std::unique_ptr<PeerLink> link;
  bool quiet = false;  // started while crossing was off
  bool connected = false;
  bool needs_ok = false;
  std::optional<ShortcutModifier> shortcut;  // as the peer last reported

  // The link's run has ended (or there is none).
  bool link_finished() const { return !link || link->ended(); }
  // Puts one command on the link's queue; false when the run has ended.
  bool send(roam_link::LinkCommand command) const;
  // A loan is open when it was asked and the peer made its display.
  bool loan_open() const { return loan.has_value() && lent_source.has_value(); }
};

}  // namespace orvane::desk_layout
