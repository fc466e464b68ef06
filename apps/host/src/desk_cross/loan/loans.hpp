// Screen loans, the lender's side: the saved loans turned into loan requests to the
// connected peers, the peers' answers, how much picture each borrower sends, the lent
// screens opened and closed with the loans, the borrower's signalling and pointer relayed to
// the lent screen, and a click on a lent screen's picture mapped to a point on the borrower.
//
// Everything runs on the desk task and never waits; the world outside (the peer links, the
// lent-screen windows, the lent pointer, the desk refresh) is reached through `LoanEffects`.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk_layout/desk_peer.hpp"
#include "desk_layout/desk_peers.hpp"
#include "desk_layout/geometry.hpp"
#include "desk_layout/layout.hpp"
#include "roam_link/link.hpp"
#include "roam_link/peer_records.hpp"

namespace orvane::commands {
class Bodies;
}

namespace orvane::desk_cross::loan {

using desk_layout::DeskGeometry;
using desk_layout::DeskPeer;
using desk_layout::LentLoan;
using desk_layout::PictureTier;
using desk_layout::Side;

inline constexpr std::string_view kLoanLog = "orvane::desk_cross::loan";
inline constexpr PictureTier kTierHidden = 0, kTierPip = 1, kTierFull = 2;

using desk_layout::DisplayDescription;
using Descriptions = std::map<std::string, DisplayDescription>;

// The loan each placed peer should hold, from the saved loans in order (a later loan to the
// same peer replaces an earlier one).
std::map<std::string, LentLoan> wanted_loans(const std::vector<desk_layout::Loan>& saved,
                                             const Descriptions& displays,
                                             const DeskGeometry& geometry);

struct LoanEffects {
  // Puts a command on the peer's link queue (dropped when the link has ended).
  std::function<void(DeskPeer&, roam_link::LinkCommand)> send;
  std::function<void(const std::string& screen, const std::string& name)> open_lent_screen;
  std::function<void(const std::string& screen)> close_lent_screen;
  std::function<void(const std::string& screen, bool viewer, std::optional<std::string> from)>
      update_lent_screen_shown;
  std::function<bool(const std::string& screen)> lent_screen_pip_of;
  std::function<void(const std::string& screen, std::string sdp, std::optional<std::uint32_t>)>
      relay_offer;
  std::function<void(const std::string& screen, std::string candidate, std::uint32_t index,
                     std::optional<std::uint32_t> epoch)>
      relay_ice;
  std::function<void(const std::string& screen, std::vector<roam_link::LoanHiddenWindow>)>
      set_hidden;
  std::function<void(const std::string& host_id, std::optional<std::string> cursor)> set_cursor;
  std::function<void(const std::string& host_id, const roam_link::loan::CursorImage&)> store_sprite;
  std::function<void(const std::string& screen, double x, double y)> place_lent_pointer;
  std::function<void()> hide_lent_pointer;
  // The desk lays itself out again (the lent display joins the geometry).
  std::function<void()> refresh_desk;
  // The paired peers are loaded again and the desk view rebuilt (a refusal shows there).
  std::function<void()> rebuild_view;
};

using Peers = std::map<std::string, DeskPeer>;

// Asks, re-asks and closes loans to match the wanted ones; true when a lent screen closed.
bool reconcile_loans(Peers& peers, const std::vector<desk_layout::Loan>& saved,
                     const Descriptions& displays, const DeskGeometry& geometry,
                     const LoanEffects& fx);
// The tier the borrower should send: full while the pointer is away on it, else pip when its
// lent screen offers the panel, else hidden; sent only when it changed.
void update_picture_tier(DeskPeer& peer, bool away_here, const LoanEffects& fx);
// The borrower's loan news (its host messages).
void on_loan_news(DeskPeer& peer, const roam_link::LoanNews& news, bool away_here,
                  const LoanEffects& fx);
// The peer's link went down: its lent screen closes and its loan state resets.
void on_link_down(DeskPeer& peer, const LoanEffects& fx);
// On every publication of the crossing state; `away` the host id the pointer is on.
void on_crossing_published(Peers& peers, const std::optional<std::string>& away,
                           const DeskGeometry& geometry, const LoanEffects& fx);

// The pointer, away on `peer`, is on its screen `screen_id` at fractions (nx, ny): over the
// display the peer made for our lent screen the lent pointer is drawn there, elsewhere hidden.
void pointer_on_peer(const DeskPeer& peer, std::string_view screen_id, double nx, double ny,
                     const LoanEffects& fx);

// Where a click at fractions (x, y) of a lent screen's picture lands on its borrower.
struct EntryPoint {
  std::string host_id;
  std::string source_id;
  double fx = 0, fy = 0;
  desk_layout::Point point;  // the borrower's own coordinates
  bool operator==(const EntryPoint&) const = default;
};
std::optional<EntryPoint> lent_screen_entry_point(const Peers& peers, const DeskGeometry& geometry,
                                                  std::string_view screen, double x, double y);

// The page's answer and candidates for the borrower of that lent screen; false when no peer
// holds it open.
bool send_lent_screen_answer(Peers& peers, std::string_view screen, std::string sdp,
                             std::optional<std::uint32_t> epoch, const LoanEffects& fx);
bool send_lent_screen_ice(Peers& peers, std::string_view screen, std::string candidate,
                          std::uint32_t index, std::optional<std::uint32_t> epoch,
                          const LoanEffects& fx);

// The lent-screen window's effects for the running program: the lent-screen registry, the
// lent pointer and each peer's link.
LoanEffects program_loan_effects(std::function<void()> refresh_desk,
                                 std::function<void()> rebuild_view);

// lent_screen_answer, lent_screen_ice, lent_screen_enter and lent_screen_pip.
void install_loan_commands(commands::Bodies& b);

}  // namespace orvane::desk_cross::loan
