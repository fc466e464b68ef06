// The roam arms (a paired computer's pointer, keys, clipboard text and drags crossing onto
// this machine) and the drag arms with which a client takes a local drag out.
#include <chrono>
#include <future>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/settings/settings.hpp"
#include "local_input/clipboard.hpp"
#include "local_input/drag.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/local_input/clipboard.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/arms.hpp"
#include "server/dispatch/roam.hpp"

namespace orvane::dispatch {

namespace {

namespace h = net::host;
using access::PermissionResource;
using M = net::ClientMessage;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRoamLog = "orvane::server::client_message";
constexpr std::size_t kRoamClipboardMost = 262'144;
constexpr std::string_view kDeskDragPrefix = "desk-drag/";
constexpr auto kDragReadLimit = std::chrono::milliseconds(500);

struct EngineWiring {
  std::mutex mu;
  std::shared_ptr<RoamEngine> engine;
};

// What roams while the desk's crossing engine and the transfer link are not part of
// this program: the local drag peek and proxy are real; hosting a drag and every offer
// over the transfer link are refused with a line in the log.
class StandInRoamEngine final : public RoamEngine {
 public:
  std::vector<net::DraggedItem> peek_local_drag() override { return local_drag_items(); }
  void cancel_held_drag() override { local_input::cancel_held_drag(); }
  void close_drag_proxy() override { local_input::close_drag_proxy(); }
  bool drag_proxy_open() override { return local_input::drag_proxy_is_open(); }
  std::optional<std::string> host_roam_drag(hub::Hub& hub, const std::string&, const std::string&,
                                            const std::vector<net::DraggedItem>&) override {
    if (!hub.input().input_slot_empty()) {
      return std::string("this build's input does not reach a window server");
    }
    return std::string("this machine cannot host a drag from another machine yet");
  }
  void offer_returned_items(hub::Hub&, const std::string&, const std::string&,
                            const std::vector<net::DraggedItem>&) override {
    log::emit(log::Level::debug, kRoamLog,
              "roam: the drag offer did not go out (this host has no transfer link yet)");
  }
  void retract_desk_drag(hub::Hub&, const std::string&, const std::string&,
                         std::uint64_t) override {}
  void offer_desk_clipboard(hub::Hub&, const std::string&) override {
    log::emit(log::Level::debug, kRoamLog,
              "roam: the clipboard offer did not go out (this host has no transfer link yet)");
  }
  void send_dragged_items(hub::Hub&, const std::string&,
                          const std::vector<net::DraggedItem>&) override {
    log::emit(log::Level::debug, kRoamLog,
              "drag-take: the items did not go out (this host has no transfer link yet)");
  }
  std::shared_ptr<void> subscribe_own_hand(std::string_view label,
                                           std::shared_ptr<OwnHandWatch::State> state,
                                           std::shared_ptr<base::Queue<bool>> signal) override {
    auto subscribe = slots::local_hand.get();
    if (!subscribe) return nullptr;
    return subscribe(label, [state, signal](bool button_down, double distance) {
      if (own_hand_moved(*state, button_down, distance)) (void)signal->try_push(true);
    });
  }
};

// The drag reads of this Hub, joined when the Hub ends.
struct RoamPeeks {
  base::JobThreads reads;
};

// Reads the local drag on a thread of its own; waits for it at most `limit` (none: as long
// as it takes). A read past the limit finishes on its own and is dropped.
std::vector<net::DraggedItem> peek_on_thread(hub::Hub& hub, std::shared_ptr<RoamEngine> engine,
                                             std::optional<Clock::duration> limit) {
  auto done = std::make_shared<std::promise<std::vector<net::DraggedItem>>>();
  auto result = done->get_future();
  try {
    hub.area<RoamPeeks>().reads.start("orvane-roam-peek", [engine, done] {
      try {
        done->set_value(engine->peek_local_drag());
      } catch (...) {
        done->set_value({});
      }
    });
  } catch (const std::exception&) {
    return {};
  }
  if (limit && result.wait_for(*limit) != std::future_status::ready) return {};
  return result.get();
}

std::int64_t micros(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// Ends the crossing: roam-leave (no request) or a roam-return that passed its checks.
Replies end_crossing(SessionState& s, std::vector<net::DraggedItem> read,
                     const std::optional<std::string>& request_id) {
  Replies r;
  auto& hub = *s.hub;
  auto& x = extras_of(s);
  auto engine = roam_engine(hub);
  std::vector<net::DraggedItem> items = read;
  if (net::validate_drag_items(items)) {
    items.clear();
    read.clear();
  }
  if (!read.empty() && hub.input().input_slot_empty()) engine->cancel_held_drag();
  const bool crossed = x.crossing.has_value();
  x.crossing.reset();
  if (crossed) {
    x.held_roam_keys = HeldRoamKeys{};
    if (x.input) x.input->stop();
    engine->close_drag_proxy();
  }
  if (request_id) {
    if (!items.empty() && s.client_id) {
      std::uint64_t total = 0;
      for (const auto& i : items) total += i.size;
      (void)hub.runtime()->post(
          [hub = s.hub, engine, id = *s.client_id, rid = *request_id, items, total] {
            // Offered only while roam is allowed (or asked with a remembered yes).
            bool allowed = false;
            switch (access::client_permission_state(*hub, id, PermissionResource::roam)) {
              case access::PermissionState::allowed:
                allowed = true;
                break;
              case access::PermissionState::ask:
                allowed = access::remembered_permission_answer(*hub, id, PermissionResource::roam)
                              .value_or(false);
                break;
              default:
                break;
            }
            if (allowed) engine->offer_returned_items(*hub, id, rid, items);
            engine->retract_desk_drag(*hub, id, rid, total);
          });
    }
    r.deliver(h::RoamReturning{*request_id, items});
  }
  // The text copied here while the pointer was in goes back with it.
  if (crossed && s.client_id &&
      access::permission_allowed_now(hub, *s.client_id, PermissionResource::roam)) {
    if (auto clipboard = clipboard_of(hub)) {
      const auto got = local_input::read_text_and_concealment(*clipboard);
      if (got.concealed) {
        log::emit(log::Level::debug, kRoamLog,
                  "roam: the clipboard is marked concealed; not sending it");
      } else if (got.text && !got.text->empty() && got.text->size() <= kRoamClipboardMost) {
        r.out.push_back(Outgoing{h::RoamClipboard{*got.text}, ChannelClass::control,
                                 Send::deliver_ignoring_failure});
      }
    }
    engine->offer_desk_clipboard(hub, *s.client_id);
  }
  x.own_hand.reset();
  x.crossing_claim.reset();
  if (s.client_id) hub.release_crossing(*s.client_id);
  return r;
}

}  // namespace

// The held-key lease: 30 seconds after the peer's last message, held keys are let go.
void expire_roam_keys(SessionState& s) {
  if (!s.extras) return;
  auto& x = extras_of(s);
  if (!x.held_roam_keys.lease || Clock::now() < *x.held_roam_keys.lease) return;
  log::emit(log::Level::info, kRoamLog, "roam: held-key lease expired; releasing");
  x.held_roam_keys = HeldRoamKeys{};
  if (x.input) x.input->stop();
}

namespace slots {
wiring::Slot<LocalHandSubscribe> local_hand{"dispatch.local_hand"};
}  // namespace slots

bool own_hand_moved(OwnHandWatch::State& state, bool button_down, double distance) {
  if (state.tripped.load()) return false;
  if (button_down) return !state.tripped.exchange(true);
  {
    std::lock_guard lock(state.mu);
    state.distance += distance;
    if (state.distance < kOwnHandTripDistance) return false;
  }
  return !state.tripped.exchange(true);
}

bool rearm_own_hand(const std::shared_ptr<OwnHandWatch>& watch) {
  if (!watch || !watch->state || !watch->signal) return false;
  {
    std::lock_guard lock(watch->state->mu);
    watch->state->distance = 0;
    watch->state->tripped.store(false);
  }
  while (watch->signal->try_pop()) {
  }
  return true;
}

void set_roam_engine(hub::Hub& hub, std::shared_ptr<RoamEngine> engine) {
  auto& w = hub.area<EngineWiring>();
  std::lock_guard lock(w.mu);
  w.engine = std::move(engine);
}

std::shared_ptr<RoamEngine> roam_engine(hub::Hub& hub) {
  auto& w = hub.area<EngineWiring>();
  std::lock_guard lock(w.mu);
  if (!w.engine) w.engine = std::make_shared<StandInRoamEngine>();
  return w.engine;
}

std::vector<net::DraggedItem> local_drag_items() {
  std::vector<net::DraggedItem> out;
  for (const auto& item : local_input::run_drag_peek()) {
    out.push_back(net::DraggedItem{item.name, item.size, item.type});
  }
  return out;
}

bool is_desk_drag_request_id(std::string_view text) {
  if (text.size() < kDeskDragPrefix.size() + 1 || text.size() > kDeskDragPrefix.size() + 64) {
    return false;
  }
  if (text.substr(0, kDeskDragPrefix.size()) != kDeskDragPrefix) return false;
  for (char c : text.substr(kDeskDragPrefix.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

net::host::RoamCrossing refusal_with_reason(std::string reason) {
  return h::RoamCrossing{std::nullopt, std::move(reason)};
}

std::vector<net::DraggedItem> read_drag_in_hand(hub::Hub& hub) {
  auto engine = roam_engine(hub);
  if (!hub.input().input_slot_empty() || engine->drag_proxy_open()) return {};
  return peek_on_thread(hub, engine, kDragReadLimit);
}

std::shared_ptr<OwnHandWatch> start_own_hand_watch(hub::Hub& hub) {
  auto watch = std::make_shared<OwnHandWatch>();
  watch->subscription =
      roam_engine(hub)->subscribe_own_hand("roam-own-hand", watch->state, watch->signal);
  return watch;
}

Replies handle_roam_message(SessionState& s, const M& m) {
  Replies r;
  auto& hub = *s.hub;
  auto& x = extras_of(s);
  if (auto* p = m.get_if<M::RoamEnter>()) {
    const auto arrived = Clock::now();
    if (!s.client_id) return r;
    const std::string id = *s.client_id;
    auto refuse = [&](std::string text) {
      x.crossing.reset();
      r.out.push_back(Outgoing{refusal_with_reason(std::move(text)), ChannelClass::control,
                               Send::deliver_ignoring_failure});
    };
    if (!access::check_or_ask_permission(hub, id, PermissionResource::roam)) {
      log::emit_limited(log::Level::debug, kRoamLog, "enter-refused", id,
                        "roam-enter refused: " + id + " may not enter this machine");
      refuse("that machine hasn't allowed this one in");
      return r;
    }
    std::vector<std::string> screens = x.screen_list;
    if (screens.empty()) {
      if (const auto& backend = hub.capture_backend()) {
        for (const auto& src : backend->sources()) {
          if (src.kind == screen_capture::MediaSourceKind::display) screens.push_back(src.id);
        }
      }
    }
    if (std::find(screens.begin(), screens.end(), p->source_id) == screens.end()) {
      log::emit_limited(log::Level::debug, kRoamLog, "enter-refused", id,
                        "roam-enter refused: " + p->source_id + " is not a display here");
      refuse("that isn't a screen on this machine");
      return r;
    }
    if (!hub.claim_crossing(id)) {
      log::emit_limited(log::Level::debug, kRoamLog, "enter-refused", id,
                        "roam-enter refused: another machine already crossed in");
      refuse("another machine already has that one's pointer");
      return r;
    }
    const auto claimed = Clock::now();
    x.crossing = p->source_id;
    x.crossing_claim =
        std::shared_ptr<void>(nullptr, [hub = s.hub, id](void*) { hub->release_crossing(id); });
    input_of(s).queue(local_input::request::WarmUp{});
    r.deliver(h::RoamCrossing{p->source_id, std::nullopt});
    r.after = [hub = s.hub, extras = s.extras, arrived, claimed] {
      const auto acked = Clock::now();
      if (hub->input().input_slot_empty() && !rearm_own_hand(extras->own_hand)) {
        extras->own_hand = start_own_hand_watch(*hub);
      }
      log::emit(log::Level::debug, kRoamLog, "roam: a machine crossed onto this one",
                {{"gate_us", std::to_string(micros(claimed - arrived))},
                 {"ack_us", std::to_string(micros(acked - claimed))},
                 {"watch_us", std::to_string(micros(Clock::now() - acked))}});
    };
    return r;
  }
  if (m.get_if<M::RoamLeave>()) return end_crossing(s, {}, std::nullopt);
  if (auto* p = m.get_if<M::RoamReturn>()) {
    // Every condition must hold; otherwise the message changes nothing.
    if (!s.client_id || !is_desk_drag_request_id(p->request_id) || !x.crossing ||
        !x.seal->has_keys() ||
        !access::permission_allowed_now(hub, *s.client_id, PermissionResource::roam)) {
      return r;
    }
    return end_crossing(s, read_drag_in_hand(hub), p->request_id);
  }
  if (!s.client_id) return r;
  const char* name = m.get_if<M::RoamKey>()         ? "roam-key"
                     : m.get_if<M::RoamClipboard>() ? "roam-clipboard"
                                                    : "roam-drag";
  if (!x.crossing) {
    log::emit_limited(log::Level::debug, kRoamLog, name, *s.client_id,
                      std::string(name) + " with no crossing; dropping");
    return r;
  }
  if (!access::check_or_ask_permission(hub, *s.client_id, PermissionResource::roam)) return r;
  if (auto* p = m.get_if<M::RoamKey>()) {
    x.held_roam_keys.note(p->key, p->down, Clock::now());
    s.on_tick = &expire_roam_keys;
    input_of(s).queue(local_input::request::HeldKey{p->key, p->down});
  } else if (auto* p = m.get_if<M::RoamClipboard>()) {
    if (p->text.size() > kRoamClipboardMost) {
      log::emit_limited(
          log::Level::debug, kRoamLog, "clipboard-too-big", *s.client_id,
          "roam-clipboard of " + std::to_string(p->text.size()) + " bytes is too big; dropping");
    } else if (auto clipboard = clipboard_of(hub)) {
      // Written on a worker; the session does not wait for it.
      (void)hub.runtime()->post([clipboard, text = p->text] {
        if (Status st = write_clipboard_text(*clipboard, text); !st.ok()) {
          log::emit(log::Level::debug, kRoamLog,
                    "roam: the clipboard took no text (" + st.error_text() + ")");
        }
      });
    }
  } else if (auto* p = m.get_if<M::RoamDrag>()) {
    if (auto error = net::validate_drag_items(p->items)) {
      log::emit_limited(log::Level::debug, kRoamLog, "drag-refused", *s.client_id,
                        "roam-drag named items this machine will not host (" + *error + ")");
      return r;
    }
    log::emit(log::Level::debug, kRoamLog, "roam: a drag is crossing onto this machine",
              {{"items", std::to_string(p->items.size())}});
    if (auto error = roam_engine(hub)->host_roam_drag(hub, *s.client_id, p->offer_id, p->items)) {
      log::emit(log::Level::debug, kRoamLog,
                "roam: this machine could not host the drag (" + *error + ")");
    }
  }
  return r;
}

Replies handle_drag_message(SessionState& s, const M& m) {
  Replies r;
  if (!s.client_id) return r;
  auto& hub = *s.hub;
  auto& x = extras_of(s);
  if (m.get_if<M::DragOut>()) {
    std::vector<net::DraggedItem> items;
    if (x.pointer_down &&
        access::check_or_ask_permission(hub, *s.client_id, PermissionResource::input) &&
        hub.settings().host_switch(hub::HostSwitch::transfer)) {
      items = peek_on_thread(hub, roam_engine(hub), std::nullopt);
    }
    x.items_in_hand = items;
    r.deliver(h::DragInHand{std::move(items)});
    return r;
  }
  x.pointer_down = false;
  auto items = std::move(x.items_in_hand);
  x.items_in_hand.clear();
  if (items.empty()) return r;
  auto engine = roam_engine(hub);
  engine->cancel_held_drag();
  if (x.input) x.input->stop();
  if (m.get_if<M::DragTake>()) {
    (void)hub.runtime()->post([hub = s.hub, engine, id = *s.client_id, items = std::move(items)] {
      engine->send_dragged_items(*hub, id, items);
    });
  }
  return r;
}

}  // namespace orvane::dispatch
