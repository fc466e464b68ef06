// Source feeds and roam feedback of a session.
#include "server/session/session_feeds.hpp"

#include <algorithm>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "server/session/teardown.hpp"
#include "terminals/registry.hpp"

namespace orvane::session {

namespace slots {
wiring::Slot<std::function<const DispatcherSide*()>> dispatcher_side("sessions.dispatcher_side");
wiring::Slot<std::function<void(std::uint64_t, const std::string&, const std::vector<std::string>&)>>
    bind_attach_targets("sessions.bind_attach_targets");
wiring::Slot<std::function<void(std::uint64_t)>> unregister_attach_bindings(
    "sessions.unregister_attach_bindings");
}  // namespace slots

namespace {

using namespace std::chrono_literals;
using access::PermissionResource;
namespace h = net::host;

constexpr std::string_view kFeedsLog = "orvane::server::session";
constexpr auto kLoanCheckPeriod = 100ms;
constexpr std::string_view kStoppedAllowing = "that machine stopped allowing it";
constexpr std::string_view kSomeoneUsing = "someone is using that machine";

// A notice followed by the session: a closed channel is subscribed again and counts as
// nothing.
template <class T>
struct FeedFollow {
  base::Broadcast<T>* channel;
  base::BroadcastReceiver<T> rx;
  explicit FeedFollow(base::Broadcast<T>& c) : channel(&c), rx(c.subscribe()) {}
  base::Received<T> poll() {
    auto r = rx.try_recv();
    if (r.kind == base::Received<T>::Kind::closed) {
      rx = channel->subscribe();
      r.kind = base::Received<T>::Kind::empty;
    }
    return r;
  }
};

template <class T>
bool nothing_came(const base::Received<T>& r) {
  return r.kind == base::Received<T>::Kind::empty;
}
template <class T>
bool came_lagged(const base::Received<T>& r) {
  return r.kind == base::Received<T>::Kind::lagged;
}

bool feed_shows(const SessionState& s, const std::string& source) {
  return std::find(s.shown_sources.begin(), s.shown_sources.end(), source) != s.shown_sources.end();
}

std::optional<std::string> feed_first_shown(const SessionState& s) {
  if (s.shown_sources.empty()) return std::nullopt;
  return s.shown_sources.front();
}

bool feed_allowed_now(SessionState& s, PermissionResource r) {
  return s.client_id && access::permission_allowed_now(*s.hub, *s.client_id, r);
}

bool feed_check_or_ask(SessionState& s, PermissionResource r) {
  return s.client_id && access::check_or_ask_permission(*s.hub, *s.client_id, r);
}

net::HostMessage refusal_with_reason(std::string_view reason) {
  return h::RoamCrossing{std::nullopt, std::string(reason)};
}

net::HostMessage feed_lendable(SessionState& s) {
  const auto& side = dispatcher_side();
  if (side.lendable_sources) return side.lendable_sources(s);
  return h::RoamGeometry{};
}

}  // namespace

const DispatcherSide& dispatcher_side() {
  static const DispatcherSide none;
  if (auto get = slots::dispatcher_side.get()) {
    if (const DispatcherSide* side = get()) return *side;
  }
  return none;
}

bool end_roam_crossing(SessionState& s) {
  const auto& side = dispatcher_side();
  if (!side.take_crossing || !side.take_crossing(s)) return false;
  if (side.stop_own_hand) side.stop_own_hand(s);
  if (side.clear_held_keys) side.clear_held_keys(s);
  if (side.release_injected_input) side.release_injected_input(s);
  if (auto close = slots::close_drag_proxy.get()) close();
  if (s.client_id) s.hub->release_crossing(*s.client_id);
  return true;
}

struct SessionFeeds::Receivers {
  explicit Receivers(hub::Hub& hub)
      : roam(hub.channels().roam),
        saved_areas(hub.channels().saved_areas),
        layout(hub.channels().windows_translated),
        ax_changes(ax_change_broadcast()) {
    if (auto subscribe = slots::subscribe_attach_poses.get()) attach_poses = subscribe();
  }
  FeedFollow<hub::Notice> roam;
  FeedFollow<std::string> saved_areas;
  FeedFollow<std::vector<hub::WindowShift>> layout;
  FeedFollow<std::optional<std::string>> ax_changes;
  AttachPoseReceiver attach_poses;
};

SessionFeeds::SessionFeeds(hub::Hub& hub)
    : rx_(std::make_unique<Receivers>(hub)), next_loan_check_(Clock::now() + kLoanCheckPeriod) {}

SessionFeeds::~SessionFeeds() {
  // Watches are references in a process-wide table: none may outlive the session.
  set_ax_watch(ax_watch_, std::nullopt);
  set_ax_watch(attach_watch_, std::nullopt);
}

void SessionFeeds::keep_watches(SessionState& s) {
  const auto& side = dispatcher_side();
  auto wanted = [&](const std::function<std::optional<std::string>(SessionState&)>& source)
      -> std::optional<std::string> {
    if (!source) return std::nullopt;
    auto id = source(s);
    if (id && feed_shows(s, *id)) return id;
    return std::nullopt;
  };
  set_ax_watch(ax_watch_, wanted(side.ax_tree_source));
  set_ax_watch(attach_watch_, wanted(side.attach_source));
}

void SessionFeeds::release(SessionState& s) {
  (void)s;
  set_ax_watch(ax_watch_, std::nullopt);
  set_ax_watch(attach_watch_, std::nullopt);
}

FeedTurn SessionFeeds::poll_roam(SessionState& s, Clock::time_point now) {
  FeedTurn turn;
  const auto& side = dispatcher_side();
  // The roam switch changed (a lagged notice counts as one).
  if (!nothing_came(rx_->roam.poll())) {
    turn.handled = true;
    if (s.client_id && feed_allowed_now(s, PermissionResource::roam)) {
      turn.out.push_back({feed_lendable(s)});
      return turn;
    }
    if (end_roam_crossing(s)) {
      turn.out.push_back({refusal_with_reason(kStoppedAllowing)});
    } else if (s.client_id) {
      turn.out.push_back({feed_lendable(s)});
    }
    return turn;
  }
  // The held-key lease ran out.
  if (side.held_key_lease) {
    if (auto lease = side.held_key_lease(s); lease && now >= *lease) {
      turn.handled = true;
      log::emit(log::Level::info, kFeedsLog, "roam: held-key lease expired; releasing");
      if (side.clear_held_keys) side.clear_held_keys(s);
      if (side.release_injected_input) side.release_injected_input(s);
      return turn;
    }
  }
  // What the input layer produced for the crossing goes out only while it lasts.
  if (auto m = s.crossing_messages->try_pop()) {
    turn.handled = true;
    if (side.crossing_under_way && side.crossing_under_way(s)) {
      turn.out.push_back({std::move(*m)});
    }
    return turn;
  }
  return turn;
}

FeedTurn SessionFeeds::poll_sources(SessionState& s, FeedSensors& sensors, Clock::time_point now) {
  FeedTurn turn;
  const auto& side = dispatcher_side();
  const bool in = s.client_id.has_value();
  // The lent screen's protected windows, every 100 ms.
  if (now >= next_loan_check_) {
    const auto behind = (now - next_loan_check_) / kLoanCheckPeriod;
    next_loan_check_ += kLoanCheckPeriod * (behind + 1);
    turn.handled = true;
    std::optional<std::string> monitor;
    if (in) {
      if (auto id = slots::client_virtual_monitor_id.get()) monitor = id(*s.hub, *s.client_id);
    }
    if (auto m = loan_hidden_message(sensors, in, monitor, s.shown_sources, loan_view_)) {
      turn.out.push_back({std::move(*m)});
    }
    return turn;
  }
  // Saved areas of a shown source.
  if (auto r = rx_->saved_areas.poll(); !nothing_came(r)) {
    turn.handled = true;
    std::optional<std::string> source = came_lagged(r) ? feed_first_shown(s) : r.value;
    if (in && source && feed_shows(s, *source)) {
      turn.out.push_back({saved_areas_message(*s.hub, *source)});
    }
    return turn;
  }
  // Windows that moved: for the attach source when its client may draw, else for the tree
  // source when it may use input.
  if (auto r = rx_->layout.poll(); !nothing_came(r)) {
    turn.handled = true;
    if (!in || !r.value) return turn;
    const auto attach = side.attach_source ? side.attach_source(s) : std::nullopt;
    const auto tree = side.ax_tree_source ? side.ax_tree_source(s) : std::nullopt;
    std::optional<std::string> source;
    if (attach && feed_shows(s, *attach) && feed_check_or_ask(s, PermissionResource::drawing)) {
      source = attach;
    } else if (tree && feed_shows(s, *tree) && feed_check_or_ask(s, PermissionResource::input)) {
      source = tree;
    }
    if (source) {
      h::LayoutShift shift;
      shift.source_id = *source;
      for (const auto& w : *r.value)
        shift.shifts.push_back(h::LayoutShiftEntry{w.window, w.dx, w.dy});
      turn.out.push_back({std::move(shift)});
    }
    return turn;
  }
  // The accessibility cache changed a source (a lagged notice: the first shown source).
  if (auto r = rx_->ax_changes.poll(); !nothing_came(r)) {
    turn.handled = true;
    if (!in) return turn;
    std::optional<std::string> source = came_lagged(r) ? feed_first_shown(s) : *r.value;
    if (!source || !feed_shows(s, *source)) return turn;
    const auto tree = side.ax_tree_source ? side.ax_tree_source(s) : std::nullopt;
    const auto attach = side.attach_source ? side.attach_source(s) : std::nullopt;
    if (source == tree && side.ax_tree_answer && feed_check_or_ask(s, PermissionResource::input)) {
      if (auto m = side.ax_tree_answer(s, *source)) turn.out.push_back({std::move(*m)});
    }
    if (source == attach && side.attach_targets_answer &&
        feed_check_or_ask(s, PermissionResource::drawing)) {
      if (auto m = side.attach_targets_answer(s, *source)) turn.out.push_back({std::move(*m)});
    }
    return turn;
  }
  // Poses of the attach source's bound targets.
  if (auto r = rx_->attach_poses ? rx_->attach_poses() : base::Received<AttachPoseNotice>{};
      r.kind == base::Received<AttachPoseNotice>::Kind::closed) {
    rx_->attach_poses = nullptr;  // the tracker is gone: nothing more arrives
  } else if (!nothing_came(r)) {
    turn.handled = true;
    if (!in || !r.value) return turn;
    const auto attach = side.attach_source ? side.attach_source(s) : std::nullopt;
    if (attach && *attach == r.value->source && feed_shows(s, *attach) &&
        feed_check_or_ask(s, PermissionResource::drawing)) {
      turn.out.push_back({h::AttachPoses{r.value->source, r.value->poses, r.value->gone}});
    }
    return turn;
  }
  // A person took this machine's mouse during a crossing.
  if (side.own_hand_reported && side.own_hand_reported(s)) {
    turn.handled = true;
    if (side.stop_own_hand) side.stop_own_hand(s);
    if (!end_roam_crossing(s)) return turn;
    log::emit(log::Level::info, kFeedsLog, "roam: this machine's own hand ended the crossing");
    turn.out.push_back({refusal_with_reason(kSomeoneUsing)});
    return turn;
  }
  return turn;
}

FeedTurn SessionFeeds::after_permissions_edited(SessionState& s) {
  FeedTurn turn;
  if (!s.client_id) return turn;
  auto& hub = *s.hub;
  const std::string& id = *s.client_id;
  const auto& side = dispatcher_side();
  if (!feed_allowed_now(s, PermissionResource::input) && side.release_injected_input) {
    side.release_injected_input(s);
  }
  if (!feed_allowed_now(s, PermissionResource::drawing) && side.release_session_overlay) {
    side.release_session_overlay(s);
  }
  const auto terminal = access::client_permission_state(hub, id, PermissionResource::terminal);
  const bool terminal_denied =
      terminal == access::PermissionState::denied ||
      (terminal == access::PermissionState::ask &&
       access::remembered_permission_answer(hub, id, PermissionResource::terminal) == false);
  if (terminal_denied) {
    terminals::kill_terminals_for_principal(hub, access::client_principal(hub, id));
  }
  if (!feed_allowed_now(s, PermissionResource::roam) && end_roam_crossing(s)) {
    log::emit(log::Level::debug, kFeedsLog,
              "roam: the crossing ended \xe2\x80\x94 that machine may no longer enter",
              {{"client_id", id}});
    turn.out.push_back({refusal_with_reason(kStoppedAllowing)});
  }
  // A computer that may no longer roam here learns that no screen is left to land on, as
  // when the roam switch goes off (its lent screen is gone already).
  if (!feed_allowed_now(s, PermissionResource::roam) && access::is_paired_computer(hub, id)) {
    turn.out.push_back({feed_lendable(s)});
  }
  return turn;
}

std::optional<Push> SessionFeeds::drawing_resync(SessionState& s) {
  const auto source = feed_first_shown(s);
  if (!source || !feed_allowed_now(s, PermissionResource::drawing)) return std::nullopt;
  auto resync = slots::drawing_ops_resync.get();
  if (!resync) return std::nullopt;
  return Push{resync(*s.hub, *source), ChannelClass::sync};
}

}  // namespace orvane::session
