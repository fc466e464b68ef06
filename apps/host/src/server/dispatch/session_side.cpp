// The dispatcher's per-session state as the session task acts on it between client
// messages: the roam crossing and its held keys, the injected input, and the watched
// accessibility and attach sources with their fresh answers.
#include "server/dispatch/session_side.hpp"

#include "server/dispatch/loans.hpp"

#include "server/dispatch/arms.hpp"
#include "server/dispatch/features.hpp"
#include "server/dispatch/roam.hpp"
#include "server/session/session.hpp"

namespace orvane::dispatch {

namespace {

namespace h = net::host;
using M = net::ClientMessage;

// The first reply an arm gave to a request built here, if any.
std::optional<net::HostMessage> first_reply(Replies replies) {
  if (replies.out.empty()) return std::nullopt;
  return std::move(replies.out.front().message);
}

session::DispatcherSide make_side() {
  session::DispatcherSide side;
  side.crossing_under_way = [](SessionState& s) { return extras_of(s).crossing.has_value(); };
  side.take_crossing = [](SessionState& s) {
    auto& x = extras_of(s);
    if (!x.crossing) return false;
    x.crossing.reset();
    // The claim goes with the record, so a later crossing's claim is never released by it.
    x.crossing_claim.reset();
    return true;
  };
  // The watch a crossing started on this machine's own mouse: dropping it ends it.
  side.stop_own_hand = [](SessionState& s) {
    if (s.extras) s.extras->own_hand.reset();
  };
  side.own_hand_reported = [](SessionState& s) {
    if (!s.extras || !s.extras->own_hand) return false;
    const auto moved = s.extras->own_hand->signal->try_pop();
    return moved.has_value() && *moved;
  };
  side.held_key_lease = [](SessionState& s) { return extras_of(s).held_roam_keys.lease; };
  side.clear_held_keys = [](SessionState& s) { extras_of(s).held_roam_keys = HeldRoamKeys{}; };
  side.release_injected_input = [](SessionState& s) {
    auto& x = extras_of(s);
    // A session that never injected holds nothing; no thread is started to say so.
    if (x.input && x.input->running()) x.input->queue(local_input::request::ReleaseAll{});
  };
  side.release_session_overlay = [](SessionState& s) { release_session_overlay(s); };
  side.release_client_monitor = [](SessionState& s) {
    // Letting go of the hold removes the monitor, unless a newer one of the client's
    // replaced it meanwhile.
    extras_of(s).monitor_hold.reset();
  };
  side.release_dispatch_state = [](SessionState& s) {
    if (!s.extras) return;
    release_session_overlay(s);
    // The injection thread lets go of what it holds and stops with the rest.
    std::shared_ptr<DispatchExtras> gone = std::move(s.extras);
    gone.reset();
  };
  side.ax_tree_source = [](SessionState& s) { return extras_of(s).ax_source; };
  side.attach_source = [](SessionState& s) { return extras_of(s).attach_source; };
  side.ax_tree_answer = [](SessionState& s, const std::string& source) {
    M m;
    m.value = M::RequestAxTree{source};
    return first_reply(handle_ax_message(s, m));
  };
  side.attach_targets_answer = [](SessionState& s, const std::string& source) {
    M m;
    m.value = M::RequestAttachTargets{source};
    return first_reply(handle_ax_message(s, m));
  };
  side.lendable_sources = [](SessionState& s) -> net::HostMessage { return lendable_sources(s); };
  return side;
}

}  // namespace

void wire_session_side() {
  static const session::DispatcherSide side = make_side();
  session::slots::dispatcher_side.fill([] { return &side; });
}

}  // namespace orvane::dispatch
