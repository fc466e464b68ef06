// The desk task's loop on a thread of its own: the channel, the link reports, the hub's
// roam-settings and display notifications and the timers, one input at a time.
#include "cursor/hide.hpp"
#include "desk_cross/desk.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "platform/local_input/cursor_pin.hpp"
#include "platform/local_input/input_hold.hpp"
#include "platform/pointer_input/pointer_input.hpp"

namespace orvane::desk_cross {
namespace {

constexpr std::string_view kTaskLog = "orvane::desk_cross";
// How often link reports are looked at while a link runs: they arrive on queues of their
// own, and the loop drains them between channel events.
constexpr auto kLinkDrain = std::chrono::milliseconds(5);
constexpr auto kIdleWait = std::chrono::milliseconds(250);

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
  if (hub) {
    roam = hub->channels().roam.subscribe();
    displays = hub->channels().displays.subscribe();
  }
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
                               std::shared_ptr<platform::RawInput> raw_input) {
  DeskSystem s;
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
