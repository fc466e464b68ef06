#include "desk_layout/desk_peers.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "access/devices.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "roam_link/paired_peers.hpp"
#include "server/net/client_message.hpp"
#include "sources/sharing.hpp"

namespace orvane::desk_layout {

namespace {

using screen_capture::MediaSource;
using screen_capture::MediaSourceKind;

// The hub's record of the topics each peer was asked about.
struct AskedPeers {
  std::mutex mu;
  std::unordered_map<std::string, std::set<std::string>> topics;
};

double listed_width(const MediaSource& s) {
  return s.content_width.value_or(static_cast<double>(s.width));
}
double listed_height(const MediaSource& s) {
  return s.content_height.value_or(static_cast<double>(s.height));
}

bool crossing_on(hub::Hub& hub) {
  return hub.settings().roam_crossing();
}

DeskPeer* entry_of(PeerDesk& desk, const std::string& host_id) {
  auto it = desk.peers.find(host_id);
  return it == desk.peers.end() ? nullptr : &it->second;
}

// A new entry with its link started; `asks` when crossing is on (the link asks the peer to
// let this machine in as soon as it is up).
DeskPeer start_entry(PeerDesk& desk, const Peer& peer, bool quiet, bool asks) {
  DeskPeer entry;
  entry.peer = peer;
  entry.link_started_at = desk.now();
  if (asks) entry.last_ask = entry.link_started_at;
  entry.quiet = quiet;
  if (desk.hooks.start_link) entry.link = desk.hooks.start_link(peer, quiet);
  return entry;
}

// How long after its start an ended link waits before a desk refresh dials the peer again.
std::chrono::seconds retry_wait(const DeskPeer& entry) {
  return entry.needs_ok ? kLinkRetryNeedsOk : kLinkRetry;
}

bool whole_seconds_since(DeskPeer::Clock::time_point now, DeskPeer::Clock::time_point then,
                         std::chrono::seconds at_least) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then) >= at_least;
}

class RoamPeerLink final : public PeerLink {
 public:
  explicit RoamPeerLink(std::unique_ptr<roam_link::LinkHandle> handle)
      : handle_(std::move(handle)) {}
  bool send(roam_link::LinkCommand command) override { return handle_->send(std::move(command)); }
  bool ended() const override { return handle_->ended(); }

 private:
  std::unique_ptr<roam_link::LinkHandle> handle_;
};

}  // namespace

std::unique_ptr<PeerLink> peer_link_of(std::unique_ptr<roam_link::LinkHandle> handle) {
  if (!handle) return nullptr;
  return std::make_unique<RoamPeerLink>(std::move(handle));
}

bool DeskPeer::send(roam_link::LinkCommand command) const {
  return link && link->send(std::move(command));
}

DeskPeer::Clock::time_point PeerDesk::now() const {
  return hooks.now ? hooks.now() : DeskPeer::Clock::now();
}

double PeerDesk::scale() const {
  const double s = hooks.display_scale ? hooks.display_scale() : desk_display_scale();
  return std::isfinite(s) && s > 0 ? s : 1;
}

std::vector<DeskDisplay> home_displays(const std::vector<MediaSource>& sources) {
  std::vector<DeskDisplay> out;
  for (const auto& s : sources) {
    if (s.kind != MediaSourceKind::display) continue;
    const double x = s.origin ? s.origin->x : 0;
    const double y = s.origin ? s.origin->y : 0;
    out.push_back(DeskDisplay{s.id, x, y, listed_width(s), listed_height(s)});
  }
  return out;
}

std::map<std::string, DisplayDescription> display_descriptions(
    const std::vector<MediaSource>& sources) {
  std::map<std::string, DisplayDescription> out;
  for (const auto& s : sources) {
    if (s.kind != MediaSourceKind::display) continue;
    const double w = listed_width(s), h = listed_height(s);
    if (!(w > 0) || !(h > 0) || s.width == 0) continue;
    DisplayDescription d;
    d.id = s.id;
    if (!s.title.empty()) d.name = s.title;
    d.width = w;
    d.height = h;
    d.scale = static_cast<double>(s.width) / w;
    d.refresh_hz = 60;
    out.emplace(s.id, std::move(d));
  }
  return out;
}

void refresh_desk(PeerDesk& desk) {
  hub::Hub& hub = *desk.hub;
  desk.saved = load_saved_desk(hub);
  const std::vector<MediaSource> sources =
      desk.hooks.list_displays ? desk.hooks.list_displays() : sources::list_displays(hub);
  desk.displays = home_displays(sources);
  desk.descriptions = display_descriptions(sources);
  const std::vector<Peer> paired = roam_link::load_paired_peers(hub);
  const bool crossing = crossing_on(hub);

  std::erase_if(desk.peers, [&](const auto& entry) {
    return std::none_of(paired.begin(), paired.end(),
                        [&](const Peer& p) { return p.host_id == entry.first; });
  });
  const auto now = desk.now();
  for (const auto& peer : paired) {
    if (DeskPeer* entry = entry_of(desk, peer.host_id); entry && entry->link_finished()) {
      if ((crossing && entry->quiet) ||
          whole_seconds_since(now, entry->link_started_at, retry_wait(*entry))) {
        desk.peers.erase(peer.host_id);
      }
    }
    if (DeskPeer* entry = entry_of(desk, peer.host_id)) {
      (void)entry->send(roam_link::command::SetModifierStyle{peer.modifier_style});
      if (crossing && entry->quiet && entry->connected) {
        entry->quiet = false;
        ask_permission(desk, peer.host_id);
      }
      continue;
    }
    log::emit(log::Level::debug, kDeskLog,
              "roam: dialing " + peer.host_name + " (" + peer.host_id + ")");
    desk.peers.insert_or_assign(peer.host_id, start_entry(desk, peer, !crossing, crossing));
  }

  lay_out_desk(desk, paired);
  if (desk.hooks.reconcile_loans && desk.hooks.reconcile_loans()) lay_out_desk(desk, paired);

  if (desk.hooks.away_host && desk.hooks.come_home) {
    if (auto away = desk.hooks.away_host()) {
      const DeskPeer* entry = entry_of(desk, *away);
      if (!entry || entry->live_screens.empty() || !crossing) {
        desk.hooks.come_home("that machine stopped taking the pointer");
      }
    }
  }
  if (desk.hooks.arm_edge_watch) desk.hooks.arm_edge_watch(crossing);
  rebuild_view(desk, paired);
}

void lay_out_desk(PeerDesk& desk, const std::vector<Peer>& paired) {
  const auto members = build_desk_members(paired, desk.peers, desk.scale());
  publish_desk_geometry(
      std::make_shared<const DeskGeometry>(layout_desk(desk.displays, desk.saved, members)));
}

void on_peer_link_state(PeerDesk& desk, const std::string& host_id,
                        const std::optional<std::string>& note, bool connected, bool needs_ok,
                        const std::optional<std::string>& unreachable) {
  if (DeskPeer* entry = entry_of(desk, host_id)) {
    entry->connected = connected;
    entry->note = note;
    entry->unreachable = connected ? std::nullopt : unreachable;
    entry->needs_ok = needs_ok;
    if (!connected) {
      entry->live_screens.clear();
      if (entry->loan_open() && desk.hooks.close_lent_screen) desk.hooks.close_lent_screen(host_id);
      entry->loan.reset();
      entry->lent_source.reset();
      entry->loan_refusal.reset();
      entry->picture_tier = kNoTierAsked;
    }
  }
  refresh_desk(desk);
}

void on_peer_screens(PeerDesk& desk, const std::string& host_id,
                     const std::vector<DeskDisplay>& screens,
                     std::optional<ShortcutModifier> shortcut) {
  if (roam_link::remember_peer_shortcut(*desk.hub, host_id, shortcut)) {
    rebuild_view(desk, roam_link::load_paired_peers(*desk.hub));
  }
  DeskPeer* entry = entry_of(desk, host_id);
  if (!entry) return;
  entry->shortcut = shortcut;
  if (screens == entry->live_screens) return;
  entry->live_screens = screens;
  std::vector<DeskDisplay> remembered;
  for (const auto& s : screens) {
    if (!entry->lent_source || s.id != *entry->lent_source) remembered.push_back(s);
  }
  (void)roam_link::remember_peer_screens(*desk.hub, host_id, remembered, desk.scale());
  if (desk.hooks.away_host && desk.hooks.come_home) {
    if (auto away = desk.hooks.away_host(); away && *away == host_id) {
      desk.hooks.come_home("that machine's screens moved");
    }
  }
  refresh_desk(desk);
}

void ask_permission(PeerDesk& desk, const std::string& host_id) {
  DeskPeer* entry = entry_of(desk, host_id);
  if (!entry || !entry->connected || !entry->live_screens.empty()) return;
  const auto now = desk.now();
  if (entry->last_ask && !whole_seconds_since(now, *entry->last_ask, kAskInterval)) return;
  entry->last_ask = now;
  (void)entry->send(roam_link::command::Send{
      net::ClientMessage{net::ClientMessage::RequestPermission{net::PermissionResource::Roam}}});
  log::emit(log::Level::info, kDeskLog,
            "roam: asking " + entry->peer.host_name + " to let this machine in");
}

void connect_peer(PeerDesk& desk, const std::string& host_id) {
  DeskPeer* entry = entry_of(desk, host_id);
  if (!entry || entry->connected) return;
  log::emit(log::Level::info, kDeskLog,
            "roam: asking " + entry->peer.host_name + " to let this machine connect");
  const Peer peer = entry->peer;
  desk.peers.insert_or_assign(host_id, start_entry(desk, peer, false, crossing_on(*desk.hub)));
  rebuild_view(desk, roam_link::load_paired_peers(*desk.hub));
}

void ask_peers(PeerDesk& desk, const std::string& topic) {
  for (auto& [host_id, entry] : desk.peers) {
    if (!entry.connected || entry.link_finished()) continue;
    note_asked_peer(*desk.hub, host_id, topic);
    (void)entry.send(
        roam_link::command::Send{net::ClientMessage{net::ClientMessage::LibraryWant{topic}}});
  }
}

bool some_link_finished(const PeerDesk& desk) {
  return std::any_of(desk.peers.begin(), desk.peers.end(),
                     [](const auto& e) { return e.second.link_finished(); });
}

std::optional<DeskPeer::Clock::time_point> next_link_restart(const PeerDesk& desk) {
  std::optional<DeskPeer::Clock::time_point> first;
  for (const auto& [id, entry] : desk.peers) {
    if (!entry.link_finished()) continue;
    const auto due = entry.link_started_at + retry_wait(entry);
    if (!first || due < *first) first = due;
  }
  return first;
}

void rebuild_view(PeerDesk& desk, const std::vector<Peer>& paired) {
  const auto g = current_desk_geometry();
  const auto rows = desk_view_rows(*g, desk.saved, paired, desk.scale());
  DeskViewState state;
  state.crossing = crossing_on(*desk.hub);
  const PlacedMachine& home = g->home();
  state.home_screens = home.screens;
  state.home_frame = home.desk_frame();
  state.home_free = free_gaps(*g, kHome);
  // Two computers of one name, or one named as this computer, are told apart by short id,
  // as every list of this computer names them.
  const access::PeerNames names(*desk.hub);
  for (std::size_t i = 0; i < paired.size(); ++i) {
    const Peer& peer = paired[i];
    const MachineRowFacts& facts = rows[i];
    const DeskPeer* entry = entry_of(desk, peer.host_id);
    MachineView m;
    m.host_id = peer.host_id;
    m.host_name = names.shown(peer.host_id, peer.host_name);
    m.address = peer.address;
    m.connected = entry && entry->connected;
    m.eligible = entry && !entry->live_screens.empty();
    m.known = facts.has_screens;
    m.size = facts.size;
    m.mount = facts.mount;
    m.screens = facts.screens;
    m.frame = facts.frame;
    m.free = facts.free;
    m.seam = facts.seam;
    m.note = entry ? entry->note : std::nullopt;
    m.unreachable = entry ? entry->unreachable : std::nullopt;
    m.needs_ok = entry && !entry->connected && entry->needs_ok;
    m.modifier_style = peer.modifier_style;
    const auto copy = entry && entry->shortcut ? entry->shortcut : peer.shortcut;
    m.remaps = copy == ShortcutModifier::command;
    state.machines.push_back(std::move(m));
  }
  state.away = desk.hooks.crossing_summary ? desk.hooks.crossing_summary() : std::nullopt;
  if (state.away && state.away->host_name != state.away->host_id)
    state.away->host_name = names.shown(state.away->host_id, state.away->host_name);
  const auto loan_rows = loan_view_rows(*g, desk.saved);
  for (std::size_t i = 0; i < desk.saved.loans.size(); ++i) {
    const Loan& loan = desk.saved.loans[i];
    const DeskPeer* borrower = entry_of(desk, loan.to);
    LoanView v;
    v.screen = loan.screen;
    v.to = loan.to;
    v.open = borrower && borrower->loan_open() && borrower->loan->screen == loan.screen;
    v.refused = borrower ? borrower->loan_refusal : std::nullopt;
    v.touches = loan_rows[i].touches;
    v.display = loan_rows[i].display;
    state.loans.push_back(std::move(v));
  }
  // The Devices list says which computers this one's links reach: it hears when one comes
  // up or goes.
  const auto linked = [](const DeskViewState& view) {
    std::vector<std::string> up;
    for (const auto& m : view.machines)
      if (m.connected) up.push_back(m.host_id);
    return up;
  };
  const bool links_changed = linked(desk_view_state()) != linked(state);
  if (publish_desk_view(std::move(state))) desk.hub->emit_if_ready("crossing:changed");
  if (links_changed) desk.hub->emit_if_ready("devices:changed");
}

void note_asked_peer(hub::Hub& hub, std::string_view host_id, std::string_view topic) {
  auto& asked = hub.area<AskedPeers>();
  std::lock_guard lock(asked.mu);
  asked.topics[std::string(host_id)].insert(std::string(topic));
}

std::vector<std::string> asked_topics(hub::Hub& hub, std::string_view host_id) {
  auto& asked = hub.area<AskedPeers>();
  std::lock_guard lock(asked.mu);
  auto it = asked.topics.find(std::string(host_id));
  if (it == asked.topics.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void forget_asked_peer(hub::Hub& hub, std::string_view host_id) {
  auto& asked = hub.area<AskedPeers>();
  std::lock_guard lock(asked.mu);
  asked.topics.erase(std::string(host_id));
}

}  // namespace orvane::desk_layout
