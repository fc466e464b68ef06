// The peers on the desk: the desk task keeps one DeskPeer per paired peer. The desk refresh
// creates, restarts and drops their links and lays the desk out again; the peer handlers
// follow what the links report; the desk view that the Settings page reads is rebuilt here.
//
// Everything here runs on the desk task. What belongs to other parts of the desk task (the
// crossing, the loans, the edge watch) is reached through DeskHooks; an empty hook does
// nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk_layout/desk_peer.hpp"
#include "desk_layout/desk_view.hpp"
#include "desk_layout/geometry.hpp"
#include "desk_layout/layout.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::desk_layout {

inline constexpr std::string_view kDeskLog = "orvane::desk";
inline constexpr auto kLinkRetry = std::chrono::seconds(10);
inline constexpr auto kLinkRetryNeedsOk = std::chrono::seconds(60);
inline constexpr auto kAskInterval = std::chrono::seconds(5);

// What a loan asks of a borrower for one of this machine's displays: only a display with a
// width and a height above 0 and a known width in physical pixels is lendable.
struct DisplayDescription {
  std::string id;
  std::optional<std::string> name;
  double width = 0, height = 0, scale = 1, refresh_hz = 60;
  bool operator==(const DisplayDescription&) const = default;
};

struct DeskHooks {
  // Starts one link run for the peer (a roam link through peer_link_of, or a stand-in);
  // `quiet`: started while crossing was off.
  std::function<std::unique_ptr<PeerLink>(const Peer& peer, bool quiet)> start_link;
  // This machine's displays as capture sources; empty: the hub's display list.
  std::function<std::vector<screen_capture::MediaSource>()> list_displays;
  // This machine's display scale at the desk point (0, 0); empty: the desk commands' source.
  std::function<double()> display_scale;
  // The loans brought in line with the saved desk; true when a lent screen was closed.
  std::function<bool()> reconcile_loans;
  // Closes the lent screen of that peer's open loan.
  std::function<void(std::string_view host_id)> close_lent_screen;
  // The peer that has the pointer; none while it is home.
  std::function<std::optional<std::string>()> away_host;
  std::function<void(const std::string& reason)> come_home;
  std::function<void(bool on)> arm_edge_watch;
  std::function<std::optional<CrossingSummary>()> crossing_summary;
  // Now, for the timers (tests move it).
  std::function<DeskPeer::Clock::time_point()> now;
};

// The peers' part of the desk task's state.
struct PeerDesk {
  std::shared_ptr<hub::Hub> hub;
  Layout saved;
  std::vector<DeskDisplay> displays;
  std::map<std::string, DisplayDescription> descriptions;  // lendable displays by id
  std::map<std::string, DeskPeer> peers;
  DeskHooks hooks;

  DeskPeer::Clock::time_point now() const;
  double scale() const;
};

// This machine's displays as the desk sees them (id and monitor bounds) and the lendable
// descriptions of those that can be lent: the listed (logical) size, and the scale of its
// pixels to that size.
std::vector<DeskDisplay> home_displays(const std::vector<screen_capture::MediaSource>& sources);
std::map<std::string, DisplayDescription> display_descriptions(
    const std::vector<screen_capture::MediaSource>& sources);

void refresh_desk(PeerDesk& desk);
// Builds the members, lays the desk out and publishes the geometry.
void lay_out_desk(PeerDesk& desk, const std::vector<Peer>& paired);
// `unreachable`: what stood in the way when the peer could not be reached.
void on_peer_link_state(PeerDesk& desk, const std::string& host_id,
                        const std::optional<std::string>& note, bool connected, bool needs_ok,
                        const std::optional<std::string>& unreachable = std::nullopt);
void on_peer_screens(PeerDesk& desk, const std::string& host_id,
                     const std::vector<DeskDisplay>& screens,
                     std::optional<ShortcutModifier> shortcut);
void ask_permission(PeerDesk& desk, const std::string& host_id);
void connect_peer(PeerDesk& desk, const std::string& host_id);
void ask_peers(PeerDesk& desk, const std::string& topic);
void rebuild_view(PeerDesk& desk, const std::vector<Peer>& paired);
// Whether some peer's link run has ended (the desk task then refreshes every 10 s).
bool some_link_finished(const PeerDesk& desk);
// The first moment at which a desk refresh would start an ended link again: 10 s (60 s while
// the peer wants its OK) after that link was started. None while every link runs.
std::optional<DeskPeer::Clock::time_point> next_link_restart(const PeerDesk& desk);

// The hub's record of what each peer was asked for; a peer that went away is forgotten, so
// that once it is back it is asked again before its offers are taken.
void note_asked_peer(hub::Hub& hub, std::string_view host_id, std::string_view topic);
std::vector<std::string> asked_topics(hub::Hub& hub, std::string_view host_id);
void forget_asked_peer(hub::Hub& hub, std::string_view host_id);

}  // namespace orvane::desk_layout
