#include "server/dispatch/loans.hpp"

#include <algorithm>
#include <exception>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "server/dispatch/arms.hpp"
#include "sources/monitors.hpp"

namespace orvane::dispatch {

namespace slots {
wiring::Slot<StartSizedMirror> start_sized_mirror("dispatch.start_sized_mirror");
}  // namespace slots

namespace {

namespace h = net::host;
using M = net::ClientMessage;
using access::PermissionResource;
using sources::client_virtual_monitor_id;
using sources::create_client_virtual_monitor;
using sources::destroy_client_virtual_monitor;
using sources::hold_client_monitor;
using sources::virtual_monitor_stream_size;

constexpr std::string_view kLoanLog = "orvane::server::loan";

// The refusal reasons of the loan failure kinds 0 to 7.
constexpr h::LoanRefusal kLoanReasons[] = {h::LoanRefusal::unsupported, h::LoanRefusal::denied,
                                           h::LoanRefusal::failed,      h::LoanRefusal::limit,
                                           h::LoanRefusal::failed,      h::LoanRefusal::failed,
                                           h::LoanRefusal::failed,      h::LoanRefusal::denied};

std::uint8_t kind_of(access::MonitorRefusal r) {
  using R = access::MonitorRefusal;
  switch (r) {
    case R::unsupported:
      return 0;
    case R::size_out_of_range:
      return 2;
    case R::no_free_slot:
      return 3;
    case R::refused_by_system:
      return 4;
    case R::never_capturable:
      return 5;
    case R::stuck_mirroring:
      return 6;
    case R::denied:
      return 7;
  }
  return 4;
}

bool roam_allowed_or_remembered(hub::Hub& hub, const std::string& id) {
  switch (access::client_permission_state(hub, id, PermissionResource::roam)) {
    case access::PermissionState::allowed:
      return true;
    case access::PermissionState::ask:
      return access::remembered_permission_answer(hub, id, PermissionResource::roam)
          .value_or(false);
    default:
      return false;
  }
}

// A lent screen is checked against virtual-monitor for the kinds that resource applies
// to; a paired computer (to which it does not) against roam, the resource its lent
// screens are held under.
bool may_borrow_a_screen(hub::Hub& hub, const std::string& id) {
  const auto principal = access::client_principal(hub, id);
  if (access::applies(principal.kind, PermissionResource::virtual_monitor)) {
    return access::principal_may_use(hub, principal, PermissionResource::virtual_monitor);
  }
  return roam_allowed_or_remembered(hub, id);
}

std::uint32_t side_of(double v) {
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
}

void drop_peer(SessionState& s) {
  if (s.media_peer) {
    s.media_peer->stop();
    s.media_peer.reset();
  }
  s.shown_sources.clear();
  s.sources_chosen = false;
}

}  // namespace

net::host::RoamGeometry lendable_sources(SessionState& s) {
  auto& x = extras_of(s);
  h::RoamGeometry out;
  x.screen_list.clear();
  if (!s.client_id || !roam_allowed_or_remembered(*s.hub, *s.client_id)) return out;
  const auto& capture = s.hub->capture_backend();
  if (!capture) return out;
  std::vector<screen_capture::MediaSource> displays;
  for (auto& src : capture->sources()) {
    if (src.kind == screen_capture::MediaSourceKind::display) displays.push_back(std::move(src));
  }
  // The desktop's scale at the origin: pixels over logical units of the display there.
  double scale = 1;
  for (const auto& d : displays) {
    const double x0 = d.origin ? d.origin->x : 0, y0 = d.origin ? d.origin->y : 0;
    const double lw = d.content_width.value_or(d.width), lh = d.content_height.value_or(d.height);
    if (x0 <= 0 && y0 <= 0 && 0 < x0 + lw && 0 < y0 + lh && lw > 0) {
      scale = d.width / lw;
      break;
    }
  }
  const double factor = scale > 0 && scale != 1 ? 1 / scale : 1;
  for (const auto& d : displays) {
    h::DeskDisplay dd;
    dd.id = d.id;
    // The origin is in the logical layout already; sizes are pixels.
    dd.x = d.origin ? d.origin->x : 0;
    dd.y = d.origin ? d.origin->y : 0;
    dd.width = d.width * factor;
    dd.height = d.height * factor;
    out.displays.push_back(std::move(dd));
    x.screen_list.push_back(d.id);
  }
  out.platform = std::string(net::kHostPlatform);
  return out;
}

Replies open_loan(SessionState& s, const M::LoanOpen& m) {
  Replies r;
  if (!s.client_id) return r;
  auto& hub = *s.hub;
  const std::string id = *s.client_id;
  const std::string name =
      access::client_display_name(hub, id).value_or(std::string("Unknown computer"));
  access::LentMonitor made = access::MonitorRefusal::unsupported;
  std::uint8_t kind = 0;
  try {
    const auto& capture = hub.capture_backend();
    if (!capture || !capture->supported()) {
      kind = 0;
    } else if (!may_borrow_a_screen(hub, id)) {
      kind = 1;
    } else {
      made = create_client_virtual_monitor(hub, id, name, side_of(m.screen.width),
                                           side_of(m.screen.height), 1.0,
                                           static_cast<sources::Side>(m.side));
      if (const auto* refusal = std::get_if<access::MonitorRefusal>(&made)) {
        kind = kind_of(*refusal);
      }
    }
  } catch (const std::exception& e) {
    log::emit(log::Level::warn, kLoanLog, std::string("loan worker failed: ") + e.what());
    made = access::MonitorRefusal::refused_by_system;
    kind = 4;
  }
  if (const auto* source = std::get_if<std::string>(&made)) {
    // The lent screen goes when the session does, unless a newer one replaced it.
    extras_of(s).monitor_hold = hold_client_monitor(s.hub, id);
    r.deliver(h::LoanOpened{*source});
    r.deliver(lendable_sources(s));
    return r;
  }
  log::emit_limited(log::Level::info, kLoanLog, "loan-refused", id,
                    "loan refused: " + std::to_string(kind));
  r.deliver(h::LoanRefused{kLoanReasons[kind]});
  return r;
}

Replies close_loan(SessionState& s, const M::LoanClose& m) {
  Replies r;
  if (!s.client_id) return r;
  auto& hub = *s.hub;
  const auto mine = client_virtual_monitor_id(hub, *s.client_id);
  if (!mine || *mine != m.source_id) return r;
  if (std::find(s.shown_sources.begin(), s.shown_sources.end(), m.source_id) !=
      s.shown_sources.end()) {
    drop_peer(s);
  }
  destroy_client_virtual_monitor(hub, *s.client_id);
  extras_of(s).monitor_hold.reset();
  r.deliver(lendable_sources(s));
  return r;
}

void set_loan_picture_tier(SessionState& s, const M::LoanPicture& m) {
  if (!s.media_peer) return;
  if (std::find(s.shown_sources.begin(), s.shown_sources.end(), m.source_id) ==
      s.shown_sources.end()) {
    return;
  }
  const int mode = m.tier == net::PictureTier::Hidden ? 0 : m.tier == net::PictureTier::Pip ? 1 : 2;
  (void)s.media_peer->set_frame_gate_mode(mode);
}

boost::asio::awaitable<Replies> serve_computer_picture(SessionState& s,
                                                       std::vector<std::string> requested) {
  Replies r;
  if (!s.client_id) co_return r;
  auto& x = extras_of(s);
  drop_peer(s);
  if (requested.empty()) co_return r;
  std::optional<h::SourceFailure> refusal = h::SourceFailure::unavailable;
  if (auto size = virtual_monitor_stream_size(*s.hub, *s.client_id, requested)) {
    ++x.mirror_counter;
    const auto start = slots::start_sized_mirror.get();
    if (!start) {
      refusal = h::SourceFailure::unsupported;
    } else {
      auto starting = start(s, requested.front(), size->first, size->second, x.mirror_counter);
      auto started = co_await std::move(starting);
      if (auto* peer = std::get_if<std::shared_ptr<session::MediaPeer>>(&started)) {
        s.media_peer = std::move(*peer);
        s.shown_sources = {requested.front()};
        s.sources_chosen = true;
        refusal.reset();
      } else {
        refusal = std::get<h::SourceFailure>(started);
      }
    }
  }
  if (refusal) {
    log::emit(log::Level::debug, kLoanLog,
              "a computer's picture was refused: " + std::string(h::wire_name(*refusal)));
    r.deliver(h::SourceError{*refusal, requested.front()});
  }
  co_return r;
}

}  // namespace orvane::dispatch

namespace orvane::dispatch {

Replies handle_loan_message(SessionState& s, const net::ClientMessage& m) {
  using M = net::ClientMessage;
  if (auto* p = m.get_if<M::LoanOpen>()) return open_loan(s, *p);
  if (auto* p = m.get_if<M::LoanClose>()) return close_loan(s, *p);
  if (auto* p = m.get_if<M::LoanPicture>()) set_loan_picture_tier(s, *p);
  return {};
}

}  // namespace orvane::dispatch
