// The desk task's loop on a thread of its own: the channel, the link reports, the hub's
// roam-settings and display notifications and the timers, one input at a time.
#include "capture_take/clipboard.hpp"
#include "cursor/hide.hpp"
#include "desk_cross/desk.hpp"
#include "desk_seal/desk_seal.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"
#include "local_input/clipboard.hpp"
#include "local_input/drag.hpp"
#include "orvane/base/log.hpp"
#include "platform/local_input/cursor_pin.hpp"
#include "platform/local_input/input_hold.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "runtime/runtime.hpp"
#include "server/session/transfers.hpp"
#include "transfers/desk_transfer.hpp"

namespace orvane::desk_cross {
namespace {

constexpr std::string_view kTaskLog = "orvane::desk_cross";
// How often link reports are looked at while a link runs: they arrive on queues of their
// own, and the loop drains them between channel events.
constexpr auto kLinkDrain = std::chrono::milliseconds(5);
// With no link and nothing due the loop sleeps until an event, a notice of the roam or
// displays channel, or the stop wakes it; this bound only keeps the deadline finite.
constexpr auto kIdleWait = std::chrono::hours(1);

void drain_link_reports(Desk& desk) {
  while (auto report = desk.link_reports->try_pop()) {
    if (auto e = desk_event_of(std::move(*report))) desk.desk_task(std::move(*e));
  }
}

bool fresh_notice(base::BroadcastReceiver<hub::Notice>& receiver,
                  base::Broadcast<hub::Notice>& channel) {
  bool any = false;
  for (;;) {
    auto r = receiver.try_recv();
    using Kind = base::Received<hub::Notice>::Kind;
    if (r.kind == Kind::value) {
      any = true;
    } else if (r.kind == Kind::lagged || r.kind == Kind::closed) {
      receiver = channel.subscribe();
      return true;
    } else {
      return any;
    }
  }
}

void run_desk(const std::shared_ptr<hub::Hub>& hub, DeskSystem system, DeskParts parts,
              DeskSender channel, const base::CancelToken& stop) {
  Desk desk(hub, std::move(system), std::move(parts), channel);
  base::BroadcastReceiver<hub::Notice> roam, displays;
  auto nudge = [weak = std::weak_ptr<DeskChannel>(channel)] {
    if (auto c = weak.lock()) c->wake();
  };
  std::shared_ptr<void> roam_wake, displays_wake;
  if (hub) {
    roam = hub->channels().roam.subscribe();
    displays = hub->channels().displays.subscribe();
    roam_wake = hub->channels().roam.on_send(nudge);
    displays_wake = hub->channels().displays.on_send(nudge);
  }
  stop.on_cancel(nudge);
  desk.next_refresh = desk.system.now();
  desk_layout::refresh_desk(desk.peer_desk);
  desk.arm_edge_watch(desk.system.crossing_on ? desk.system.crossing_on() : false);
  while (!stop.cancelled()) {
    drain_link_reports(desk);
    if (hub) {
      const bool changed = fresh_notice(roam, hub->channels().roam) |
                           fresh_notice(displays, hub->channels().displays);
      if (changed) {
        desk_layout::refresh_desk(desk.peer_desk);
        desk.arm_edge_watch(desk.system.crossing_on ? desk.system.crossing_on() : false);
      }
    }
    const auto now = Clock::now();
    const bool links = !desk.peer_desk.peers.empty();
    auto wait_until = now + (links ? std::chrono::duration_cast<Clock::duration>(kLinkDrain)
                                   : std::chrono::duration_cast<Clock::duration>(kIdleWait));
    if (auto due = desk.next_due(); due && *due < wait_until) wait_until = *due;
    if (auto e = channel->receive_until(wait_until)) desk.desk_task(std::move(*e));
    desk.tick(desk.system.now());
  }
  channel->close();
  desk.come_home(std::nullopt, "it was stopped");
}

}  // namespace

DeskTask::~DeskTask() {
  if (sender_) sender_->close();
  thread_.stop();
}

std::shared_ptr<DeskTask> init_desk(std::shared_ptr<hub::Hub> hub, DeskSystem system,
                                    DeskParts parts) {
  static std::mutex mu;
  static std::weak_ptr<DeskTask> running;
  std::lock_guard lock(mu);
  if (auto task = running.lock()) return task;
  auto task = std::make_shared<DeskTask>();
  task->sender_ = std::make_shared<DeskChannel>();
  (void)set_desk_sender(task->sender_);
  desk_layout::set_desk_requests(
      {[](const std::string& host) { return queue_ask_permission(host); },
       [](const std::string& host) { return queue_connect_peer(host); },
       [](const std::string& topic) { return queue_ask_peers(topic); }});
  task->thread_ = base::OwnedThread(
      "orvane-desk", [hub = std::move(hub), system = std::move(system), parts = std::move(parts),
                      channel = task->sender_](const base::CancelToken& stop) mutable {
        run_desk(hub, std::move(system), std::move(parts), channel, stop);
      });
  running = task;
  log::debug(kTaskLog, "roam: the desk task is running");
  return task;
}

DeskSystem desktop_desk_system(const std::shared_ptr<hub::Hub>& hub,
                               std::shared_ptr<platform::RawInput> raw_input,
                               std::shared_ptr<platform::SystemClipboard> clipboard) {
  DeskSystem s;
  std::weak_ptr<hub::Hub> weak_hub = hub;
  // Work that may wait (the clipboard's owner, hashing files) runs on the hub's runtime.
  auto off_task = [weak_hub](std::function<void(hub::Hub&)> job) {
    auto h = weak_hub.lock();
    if (!h) return;
    (void)h->runtime()->post([weak_hub, job = std::move(job)] {
      if (auto h = weak_hub.lock()) job(*h);
    });
  };
  s.clipboard_text = [clipboard]() -> std::optional<std::string> {
    if (!clipboard || clipboard->owns()) return std::nullopt;
    auto read = local_input::read_text_and_concealment(*clipboard);
    if (read.concealed) {
      log::debug(kTaskLog, "roam: the clipboard is marked concealed; not sending it");
      return std::nullopt;
    }
    if (!read.text || read.text->empty() || read.text->size() > 262'144) return std::nullopt;
    return read.text;
  };
  s.write_clipboard = [off_task, clipboard](std::string text) {
    off_task([clipboard, text = std::move(text)](hub::Hub&) mutable {
      if (Status st = capture_take::write_clipboard_text(clipboard.get(), std::move(text));
          !st.ok()) {
        log::debug(kTaskLog, "roam: the clipboard took no text ({})", st.error_text());
      }
    });
  };
  s.take_clipboard_offer = [off_task](const std::string& host,
                                      const desk_event::PeerClipboardOffer& offer) {
    off_task([host, incoming = offer.offer](hub::Hub& h) {
      const auto* side = session::transfer_side();
      if (side && side->take_clipboard_offer) side->take_clipboard_offer(h, host, incoming);
    });
  };
  s.offer_pasteboard = [off_task](const std::string& host) {
    off_task([host](hub::Hub& h) { (void)transfers::offer_pasteboard(h, host); });
  };
  s.cancel_held_drag = [] { local_input::cancel_held_drag(); };
  s.close_drag_proxy = [] { local_input::close_drag_proxy(); };
  s.raw_input = raw_input;
  if (auto holder = platform::x11_input_holder(); holder.ok()) s.grab.holder = holder.value();
  s.grab.input = std::move(raw_input);
  if (auto pin = platform::x11_cursor_pin(); pin.ok()) {
    s.grab.link = std::make_shared<local_input::MouseLink>(pin.value());
  }
  std::shared_ptr<platform::PointerInput> xtest;
  if (auto input = platform::xtest_pointer_input(); input.ok()) xtest = input.value();
  s.warp = [xtest](double x, double y) {
    if (!xtest || !std::isfinite(x) || !std::isfinite(y)) return false;
    return xtest
        ->move_pointer(
            {static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))})
        .ok();
  };
  s.geometry = published_geometry();
  if (hub) {
    s.start_link = [weak = std::weak_ptr<hub::Hub>(hub)](
                       const roam_link::Peer& peer, bool quiet,
                       std::shared_ptr<base::Queue<roam_link::DeskEvent>> reports)
        -> std::unique_ptr<roam_link::LinkHandle> {
      auto h = weak.lock();
      if (!h) return nullptr;
      roam_link::LinkStart start;
      start.peer = peer;
      start.hub = h;
      start.sign = [weak](std::string_view bytes) -> Result<std::string> {
        auto h = weak.lock();
        if (!h) return Error("the program is stopping");
        return desk_seal::sign_base64(h->identity().key, bytes);
      };
      start.events = std::move(reports);
      start.quiet = quiet;
      start.display_scale = [] { return desk_layout::desk_display_scale(); };
      return roam_link::dial_roam_peer(*h->runtime(), std::move(start));
    };
  }
  s.publish_summary = [](std::optional<CrossingSummary> away) {
    return desk_layout::publish_crossing_summary(std::move(away));
  };
  s.hide_cursor = [](bool hide) {
    cursor::set_cursor_hide_reason(cursor::HideReason::crossed_off, hide);
  };
  std::weak_ptr<hub::Hub> weak = hub;
  s.emit = [weak](std::string_view event) {
    if (auto h = weak.lock()) h->emit_if_ready(event);
  };
  s.crossing_on = [weak] {
    auto h = weak.lock();
    return h && h->read_setting("roam_crossing") == std::optional<std::string>("true");
  };
  return s;
}

}  // namespace orvane::desk_cross
