#include "desk_cross/desk.hpp"

#include <cmath>
#include <random>

#include "orvane/base/log.hpp"

namespace orvane::desk_cross {
namespace {

constexpr std::string_view kLog = "orvane::desk_cross";
constexpr auto kAckWait = std::chrono::milliseconds(200);
constexpr auto kReturningWait = std::chrono::seconds(1);
constexpr auto kClipboardWindow = std::chrono::seconds(2);
constexpr auto kHoldCheck = std::chrono::milliseconds(100);
constexpr auto kRefreshEvery = std::chrono::seconds(10);
constexpr std::size_t kClipboardMost = 262'144;

std::atomic<std::uint64_t> g_keys_sent{0};
std::atomic<std::uint64_t> g_keys_swallowed{0};

std::int64_t micros(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

// ---- shared records ----

GeometrySource published_geometry() {
  return [] { return desk_layout::current_desk_geometry(); };
}

std::optional<desk_layout::Rect> find_screen(const DeskGeometry& g, std::string_view machine,
                                             std::string_view screen) {
  const desk_layout::PlacedMachine* m = g.find(machine);
  if (m == nullptr) return std::nullopt;
  for (const auto& s : m->screens) {
    if (s.id == screen) return desk_layout::rect_of(s);
  }
  for (const auto& b : m->borrowed) {
    if (b.id == screen) return b.rect;
  }
  return std::nullopt;
}

std::string drag_request_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return "desk-drag/" + std::to_string(ns > 0 ? ns : 0);
}

void count_key_sent() {
  g_keys_sent.fetch_add(1);
}
void count_key_swallowed() {
  g_keys_swallowed.fetch_add(1);
}
std::pair<std::uint64_t, std::uint64_t> take_key_counts() {
  return {g_keys_sent.exchange(0), g_keys_swallowed.exchange(0)};
}

// ---- the desk ----

Desk::Desk(std::shared_ptr<hub::Hub> hub_in, DeskSystem system_in, DeskParts parts_in,
           DeskSender self_in)
    : hub(std::move(hub_in)),
      system(std::move(system_in)),
      parts(std::move(parts_in)),
      self(std::move(self_in)),
      pointer(std::make_shared<SharedPointer>()) {
  peer_desk.hub = hub;
  auto& hooks = peer_desk.hooks;
  hooks.away_host = [this]() -> std::optional<std::string> {
    if (!away) return std::nullopt;
    return away->host_id;
  };
  hooks.come_home = [this](const std::string& reason) { come_home(std::nullopt, reason); };
  hooks.arm_edge_watch = [this](bool on) { arm_edge_watch(on); };
  hooks.crossing_summary = [this] { return crossing_summary(); };
  hooks.now = [this] { return system.now(); };
  hooks.start_link = [this](const roam_link::Peer& peer,
                            bool quiet) -> std::unique_ptr<desk_layout::PeerLink> {
    if (!system.start_link) return nullptr;
    return desk_layout::peer_link_of(system.start_link(peer, quiet, link_reports));
  };
  if (parts.attach) parts.attach(*this);
}

Desk::~Desk() {
  edge_watch.reset();
  if (hold) hold->release(local_input::GrabEnd::dropped);
  hold.reset();
}

bool Desk::send_to_peer(const std::string& host_id, roam_link::LinkCommand command) {
  auto it = peer_desk.peers.find(host_id);
  if (it == peer_desk.peers.end() || !system.send) return false;
  return system.send(it->second, std::move(command));
}

std::optional<CrossingSummary> Desk::crossing_summary() const {
  if (!away) return std::nullopt;
  CrossingSummary s;
  s.host_id = away->host_id;
  auto it = peer_desk.peers.find(away->host_id);
  s.host_name = it != peer_desk.peers.end() ? it->second.peer.host_name : away->host_id;
  s.source_id = away->screen;
  s.settled = !away->ack_deadline.has_value();
  s.pinned = away->locked;
  return s;
}

void Desk::publish_crossing() {
  const bool changed = system.publish_summary && system.publish_summary(crossing_summary());
  if (changed && system.emit) system.emit("crossing:changed");
  if (parts.crossing_published) parts.crossing_published(*this);
}

void Desk::desk_task(DeskEvent event) {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, desk_event::CrossingAnswer>) {
          on_crossing_answer(e);
        } else if constexpr (std::is_same_v<T, desk_event::PeerPointer>) {
          on_peer_pointer(e);
        } else if constexpr (std::is_same_v<T, desk_event::EdgeCrossing>) {
          cross_out(e);
        } else if constexpr (std::is_same_v<T, desk_event::GrabbedInput>) {
          if (away && !returning_drag) on_grabbed(e);
        } else if constexpr (std::is_same_v<T, desk_event::LoanNews>) {
          if (parts.loan_news) parts.loan_news(*this, e);
        } else if constexpr (std::is_same_v<T, desk_event::LentScreenSignal>) {
          if (parts.lent_screen_signal) parts.lent_screen_signal(*this, e);
        } else if constexpr (std::is_same_v<T, desk_event::PeerClipboard>) {
          take_clipboard_text(e);
        } else if constexpr (std::is_same_v<T, desk_event::PeerClipboardOffer>) {
          take_clipboard_offer(e);
        } else if constexpr (std::is_same_v<T, desk_event::ReturningDrag> ||
                             std::is_same_v<T, desk_event::DragOutcome>) {
          if (parts.drag_event) parts.drag_event(*this, DeskEvent{e});
        } else if constexpr (std::is_same_v<T, desk_event::PeerLinkState>) {
          desk_layout::on_peer_link_state(peer_desk, e.host_id, e.detail, e.connected,
                                          e.needs_approval, e.unreachable);
        } else if constexpr (std::is_same_v<T, desk_event::PeerScreens>) {
          desk_layout::on_peer_screens(peer_desk, e.host_id, e.displays, std::nullopt);
        } else if constexpr (std::is_same_v<T, desk_event::AskPermission>) {
          desk_layout::ask_permission(peer_desk, e.host_id);
        } else if constexpr (std::is_same_v<T, desk_event::ConnectPeer>) {
          desk_layout::connect_peer(peer_desk, e.host_id);
        } else if constexpr (std::is_same_v<T, desk_event::AskPeers>) {
          desk_layout::ask_peers(peer_desk, e.topic);
        }
      },
      event);
}

void Desk::on_crossing_answer(const desk_event::CrossingAnswer& e) {
  if (!away || away->host_id != e.host_id) return;
  if (!e.source_id) {
    come_home(std::nullopt, e.reason.value_or("that machine gave the pointer back"));
    return;
  }
  if (*e.source_id != away->screen) {
    log::debug(kLog, "roam: the crossing was answered about another screen asked={} named={}",
               away->screen, *e.source_id);
  }
  if (away->ack_deadline) {
    away->ack_deadline.reset();
    log::debug(kLog, "roam: the crossing was acknowledged micros={}",
               micros(system.now() - away->crossed_at));
  }
  publish_crossing();
}

void Desk::on_peer_pointer(const desk_event::PeerPointer& e) {
  if (!away || away->host_id != e.host_id) return;
  if (e.locked != away->locked) {
    away->locked = e.locked;
    log::debug(kLog, "roam: an app over there took the pointer machine={} locked={}", e.host_id,
               e.locked);
    publish_crossing();
  }
  auto map = system.geometry ? system.geometry() : nullptr;
  std::lock_guard lock(pointer->mu);
  pointer->share.locked = e.locked;
  if (e.at && pointer->share.drag_state == 2 && map) {
    if (auto screen = find_screen(*map, e.host_id, e.at->source_id)) {
      pointer->share.away_screen = e.at->source_id;
      pointer->share.away_position = {screen->x + e.at->x * screen->width,
                                      screen->y + e.at->y * screen->height};
    }
  }
}

void Desk::on_grabbed(const desk_event::GrabbedInput& input) {
  using namespace desk_event::grabbed;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Scroll>) {
          send_to_peer(away->host_id, roam_link::command::Scroll{e.nx, e.ny, e.dx, e.dy});
        } else if constexpr (std::is_same_v<T, Key>) {
          count_key_sent();
          send_to_peer(away->host_id, roam_link::command::Key{e.name, e.down});
        } else if constexpr (std::is_same_v<T, BackHome>) {
          std::uint8_t state = 2;
          {
            std::lock_guard lock(pointer->mu);
            state = pointer->share.drag_state;
          }
          if (state == 2) {
            come_home(Point{e.x, e.y}, "you brought it back");
            return;
          }
          ReturningDragState r;
          r.host_id = away->host_id;
          r.request_id = drag_request_id();
          r.deadline = system.now() + kReturningWait;
          clipboard_window =
              ClipboardWindow{away->host_id, system.now() + kClipboardWindow, true, true};
          away->ack_deadline.reset();
          net::ClientMessage message{net::ClientMessage::RoamReturn{r.request_id}};
          returning_drag = std::move(r);
          send_to_peer(away->host_id, roam_link::command::Send{std::move(message)});
        } else if constexpr (std::is_same_v<T, NowhereLeft>) {
          come_home(std::nullopt, "there was nowhere left to be");
        } else if constexpr (std::is_same_v<T, ButtonUp>) {
          if (away->drag == 2) {
            away->drag = 0;
            log::debug(kLog,
                       "roam: the button came up over there, so the gesture left running here "
                       "is called off");
            if (system.cancel_held_drag) system.cancel_held_drag();
          }
        } else {
          on_pointer_on(e);
        }
      },
      input);
}

void Desk::on_pointer_on(const desk_event::grabbed::PointerOn& e) {
  if (e.host_id != away->host_id || e.screen_id != away->screen) {
    const bool peer_changed = e.host_id != away->host_id;
    if (peer_changed) send_to_peer(away->host_id, roam_link::command::Leave{});
    send_to_peer(e.host_id, roam_link::command::Enter{e.screen_id});
    away->host_id = e.host_id;
    away->screen = e.screen_id;
    away->crossed_at = system.now();
    if (peer_changed) away->ack_deadline = system.now() + kAckWait;
    publish_crossing();
  }
  if (parts.point_lent_pointer) parts.point_lent_pointer(*this, e.host_id, e.screen_id, e.nx, e.ny);
  send_to_peer(e.host_id, roam_link::command::Pointer{e.change, e.buttons, e.nx, e.ny, e.dx, e.dy,
                                                      e.screen_id});
}

// ---- the clipboard with the crossing ----

void Desk::send_clipboard_on_entry(const std::string& host) {
  // Keys, clipboard and drags cross only on a sealed lane: the link seals every message.
  if (system.clipboard_text) {
    if (auto text = system.clipboard_text()) {
      send_to_peer(host, roam_link::command::Send{
                             net::ClientMessage{net::ClientMessage::RoamClipboard{*text}}});
    }
  }
  if (system.offer_pasteboard) system.offer_pasteboard(host);
}

void Desk::take_clipboard_text(const desk_event::PeerClipboard& e) {
  auto& w = clipboard_window;
  if (!w || w->host_id != e.host_id || system.now() > w->deadline || !w->expect_text) {
    log::debug(kLog, "roam: {} sent a clipboard nobody asked for; ignoring", e.host_id);
    return;
  }
  w->expect_text = false;
  if (!w->expect_offer) w.reset();
  if (e.text && e.text->size() <= kClipboardMost && system.write_clipboard) {
    system.write_clipboard(*e.text);
  }
}

void Desk::take_clipboard_offer(const desk_event::PeerClipboardOffer& e) {
  auto& w = clipboard_window;
  if (!w || w->host_id != e.host_id || system.now() > w->deadline || !w->expect_offer) {
    log::debug(kLog, "roam: {} offered a clipboard nobody asked for; ignoring", e.host_id);
    return;
  }
  w->expect_offer = false;
  if (!w->expect_text) w.reset();
  if (system.take_clipboard_offer) system.take_clipboard_offer(e.host_id, e);
}

// ---- timers ----

std::optional<Clock::time_point> Desk::next_due() const {
  std::optional<Clock::time_point> due;
  auto take = [&](Clock::time_point t) {
    if (!due || t < *due) due = t;
  };
  if (hold) take(next_hold_check);
  if (away && away->ack_deadline) take(*away->ack_deadline);
  if (returning_drag && returning_drag->deadline) take(*returning_drag->deadline);
  if (auto restart = desk_layout::next_link_restart(peer_desk); restart && peer_desk.hub) {
    take(std::min(next_refresh, *restart));
  }
  return due;
}

void Desk::tick(Clock::time_point now) {
  if (hold && now >= next_hold_check) {
    next_hold_check = now + kHoldCheck;
    if (auto ended = hold->end_reason()) {
      come_home(std::nullopt, std::string(local_input::grab_end_text(*ended)));
    }
  }
  if (away && away->ack_deadline && now >= *away->ack_deadline) {
    come_home(std::nullopt, "that machine didn't answer");
  }
  if (returning_drag && returning_drag->deadline && now >= *returning_drag->deadline) {
    come_home(std::nullopt, "the returning drag did not answer in time");
  }
  // While a link has ended the desk refreshes every 10 s, and also as soon as an ended link
  // is due to be started again: a refresh of the interval that comes just before that moment
  // would otherwise leave a peer that came back waiting for the next one.
  if (auto restart = desk_layout::next_link_restart(peer_desk);
      restart && peer_desk.hub && (now >= next_refresh || now >= *restart)) {
    next_refresh = now + kRefreshEvery;
    desk_layout::refresh_desk(peer_desk);
  }
}

// ---- crossing out and coming home ----

void Desk::arm_edge_watch(bool crossing_on) {
  auto map = system.geometry ? system.geometry() : nullptr;
  bool wanted = false;
  if (crossing_on && map) {
    for (std::size_t i = 1; i < map->machines.size(); ++i) {
      wanted |= map->machines[i].live || map->machines[i].connected;
    }
  }
  if (wanted) {
    if (!hold && !edge_watch && system.raw_input) {
      edge_watch = start_edge_watch(system.raw_input, system.geometry, edge_pause, self);
    } else if (hold && edge_watch) {
      edge_watch.reset();
    }
  } else {
    edge_watch.reset();
  }
  edge_pause->store(hold != nullptr);
}

void Desk::cross_out(const desk_event::EdgeCrossing& e) {
  const auto t0 = system.now();
  const bool crossing_on = system.crossing_on ? system.crossing_on() : true;
  std::optional<std::string> error;
  auto peer = peer_desk.peers.find(e.target.machine);
  if (away) {
    error = "the pointer is already away";
  } else if (peer == peer_desk.peers.end() || !peer->second.connected) {
    error = "that machine is not answering";
  }
  if (error) {
    log::debug(kLog, "roam: not crossing — {}", *error);
    arm_edge_watch(crossing_on);
    return;
  }
  const std::string name = peer->second.peer.host_name;

  std::vector<local_input::LocalOfferItem> items;
  std::optional<std::string> label;
  std::uint64_t bytes = 0;
  std::uint8_t drag = 0;
  std::uint16_t buttons = 0;
  if (e.held) {
    if (parts.peek_held_drag) items = parts.peek_held_drag(*this);
    log::debug(kLog, "roam: crossing with a button held down files={}", items.size());
    if (!items.empty()) {
      label = drag_request_id();
      for (const auto& item : items) bytes += item.size;
      drag = 1;
      buttons = 1;
      // The drag running here is called off before the hold: while the dragging application
      // holds the pointer, this machine's input cannot be taken.
      if (system.cancel_held_drag) system.cancel_held_drag();
    } else {
      drag = 2;
    }
  }
  edge_pause->store(true);
  {
    std::lock_guard lock(pointer->mu);
    PointerShare s;
    s.away_host = e.target.machine;
    s.away_screen = e.target.screen;
    s.away_position = {e.target.x, e.target.y};
    s.buttons = buttons;
    s.locked = false;
    s.drag_state = 2;
    pointer->share = s;
  }
  const auto t_read = system.now();
  auto held = local_input::InputGrab::hold(
      system.grab, away_input_handler(system.geometry, pointer, self), std::nullopt);
  if (auto* refusal = std::get_if<local_input::GrabRefusal>(&held)) {
    log::warn(kLog, "roam: not crossing onto {} — {}", name,
              local_input::grab_refusal_text(*refusal));
    arm_edge_watch(crossing_on);
    return;
  }
  if (hold) hold->release(local_input::GrabEnd::dropped);
  hold = std::get<std::shared_ptr<local_input::InputGrab>>(std::move(held));
  next_hold_check = system.now() + kHoldCheck;
  arm_edge_watch(crossing_on);

  const auto t_arm = system.now();
  if (system.hide_cursor) system.hide_cursor(true);
  const auto t_hide = system.now();

  Away a;
  a.host_id = e.target.machine;
  a.screen = e.target.screen;
  a.drag_label = label;
  a.drag_bytes = bytes;
  a.crossed_at = system.now();
  a.ack_deadline = a.crossed_at + kAckWait;
  a.entry = {e.entry_x, e.entry_y};
  a.drag = drag;
  away = a;

  send_to_peer(a.host_id, roam_link::command::Enter{a.screen});
  if (label && parts.send_drag_to_peer) {
    parts.send_drag_to_peer(*this, a.host_id, *label, std::move(items));
  }
  if (parts.point_lent_pointer) {
    parts.point_lent_pointer(*this, a.host_id, a.screen, e.target.nx, e.target.ny);
  }
  send_to_peer(a.host_id,
               roam_link::command::Pointer{1, buttons, e.target.nx, e.target.ny, 0, 0, a.screen});
  send_clipboard_on_entry(a.host_id);

  log::debug(kLog, "roam: crossing out queued_us={} read_us={} arm_us={} hide_us={} sent_us={}",
             micros(t0 - e.event_time), micros(t_read - t0), micros(t_arm - t_read),
             micros(t_hide - t_arm), micros(system.now() - t_hide));
  log::info(kLog, "roam: the pointer crossed onto {}", name);
  publish_crossing();
}

Point Desk::home_return_point(const Away& a) {
  std::string host;
  Point at;
  {
    std::lock_guard lock(pointer->mu);
    host = pointer->share.away_host;
    at = pointer->share.away_position;
  }
  if (auto map = system.geometry ? system.geometry() : nullptr) {
    if (auto p = desk_layout::point_to_home(*map, host, at)) return *p;
    if (!map->machines.empty()) {
      if (auto p = desk_layout::nearest_screen_point(map->home().screens, {}, a.entry)) {
        return p->point;
      }
    }
  }
  return a.entry;
}

void Desk::come_home(std::optional<Point> point, const std::string& reason) {
  if (returning_drag) {
    returning_drag->cancel->store(true);
    returning_drag->deadline.reset();
    if (returning_drag->started) {
      if (system.close_drag_proxy) system.close_drag_proxy();
      return;
    }
    returning_drag.reset();
  }
  if (!away) return;
  const Away a = std::move(*away);
  away.reset();

  std::uint8_t state = 2;
  std::optional<Point> back = point;
  {
    std::lock_guard lock(pointer->mu);
    state = pointer->share.drag_state;
    if (state != 2) {
      pointer->share.drag_state = 1;
      if (!back) back = pointer->share.home_position;
    }
    if (hold) hold->release(local_input::GrabEnd::dropped);
  }
  hold.reset();
  if (!back) back = home_return_point(a);
  if (system.warp) (void)system.warp(back->x, back->y);
  if (system.hide_cursor) system.hide_cursor(false);

  const auto [sent, unnamed] = take_key_counts();
  log::debug(kLog, "roam: keys this crossing sent={} unnamed={}", sent, unnamed);
  if (unnamed != 0) {
    log::warn(kLog,
              "roam: keys this machine's layout could not name were swallowed and not forwarded "
              "unnamed={}",
              unnamed);
  }
  send_to_peer(a.host_id, roam_link::command::Leave{});
  if (a.drag_label && parts.retract_drag_offer) {
    parts.retract_drag_offer(*this, a.host_id, *a.drag_label, a.drag_bytes);
  }
  if (state == 2) {
    clipboard_window = ClipboardWindow{a.host_id, system.now() + kClipboardWindow, true, true};
  }
  auto peer = peer_desk.peers.find(a.host_id);
  const std::string name = peer != peer_desk.peers.end() ? peer->second.peer.host_name : a.host_id;
  log::info(kLog, "roam: the pointer came back from {} — {}", name, reason);
  arm_edge_watch(system.crossing_on ? system.crossing_on() : true);
  publish_crossing();
}

}  // namespace orvane::desk_cross
