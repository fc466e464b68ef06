#include "desk_cross/drag.hpp"

#include <future>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "local_input/drag.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/runtime.hpp"
#include "transfers/desk_transfer.hpp"

namespace orvane::desk_cross {
namespace {

constexpr std::string_view kDragLog = "orvane::desk_cross";
constexpr auto kPeekWait = std::chrono::milliseconds(332);

// The peeks of this hub, joined when the hub ends (a peek past its wait ends by itself).
struct DragPeeks {
  base::JobThreads threads;
};

std::vector<local_input::LocalOfferItem> peek_held_drag(hub::Hub& hub) {
  auto done = std::make_shared<std::promise<std::vector<local_input::LocalOfferItem>>>();
  auto result = done->get_future();
  try {
    hub.area<DragPeeks>().threads.start("orvane-roam-peek", [done] {
      try {
        done->set_value(local_input::run_drag_peek());
      } catch (...) {
        done->set_value({});
      }
    });
  } catch (const std::exception&) {
    return {};
  }
  if (result.wait_for(kPeekWait) != std::future_status::ready) return {};
  return result.get();
}

std::vector<roam_link::DraggedItem> read_items(const json::Value& items) {
  std::vector<roam_link::DraggedItem> out;
  if (!items.is_array()) return out;
  for (const auto& e : items) {
    auto item = roam_link::read_dragged_item(e);
    if (!item.ok()) return {};
    out.push_back(std::move(item.value()));
  }
  return out;
}

DropSystem program_drop_system(const std::shared_ptr<hub::Hub>& hub) {
  DropSystem sys;
  std::weak_ptr<hub::Hub> weak = hub;
  sys.crossing_on = [weak] {
    auto h = weak.lock();
    return h && h->settings().roam_crossing();
  };
  sys.open_proxy = [weak](const std::string& host, const std::string& request_id,
                          const std::vector<roam_link::DraggedItem>& items)
      -> std::optional<std::string> {
    auto h = weak.lock();
    if (!h) return std::string("the program is stopping");
    return transfers::open_peer_drag_proxy(*h, host, request_id, items);
  };
  sys.start_drag = [](double x, double y) { return local_input::press_into_drag_proxy(x, y); };
  sys.cancel_held_drag = [] { local_input::cancel_held_drag(); };
  sys.close_drag_proxy = [] { local_input::close_drag_proxy(); };
  return sys;
}

}  // namespace

std::vector<roam_link::DraggedItem> crossing_items(
    const std::vector<local_input::LocalOfferItem>& items) {
  std::vector<roam_link::DraggedItem> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(roam_link::DraggedItem{i.name, i.size, i.type});
  return out;
}

std::optional<std::string> run_returning_drop(const DropSystem& sys, const std::atomic<bool>& cancel,
                                              SharedPointer& pointer, const std::string& host,
                                              const std::string& request_id,
                                              const std::vector<roam_link::DraggedItem>& items) {
  auto gesture_on = [&] {
    std::lock_guard lock(pointer.mu);
    return pointer.share.drag_state != 2 && pointer.share.button_released == 0;
  };
  auto still_wanted = [&] {
    return !cancel.load() && (sys.crossing_on && sys.crossing_on()) && gesture_on();
  };
  if (still_wanted()) {
    if (auto error = sys.open_proxy ? sys.open_proxy(host, request_id, items)
                                    : std::optional<std::string>("no drag proxy here")) {
      return error;
    }
    Point home;
    std::uint8_t state = 2;
    {
      std::lock_guard lock(pointer.mu);
      home = pointer.share.home_position;
      state = pointer.share.drag_state;
    }
    if (state != 2 && still_wanted()) {
      if (auto error = sys.start_drag ? sys.start_drag(home.x, home.y)
                                      : std::optional<std::string>("no drag proxy here")) {
        return error;
      }
      if (still_wanted()) return std::nullopt;
    }
    if (sys.cancel_held_drag) sys.cancel_held_drag();
    if (sys.close_drag_proxy) sys.close_drag_proxy();
  }
  return std::string("the physical gesture ended before the drag was ready");
}

void on_drag_event(Desk& desk, const DeskEvent& event,
                   const std::function<void(Desk&, const std::string& host,
                                            const std::string& request_id,
                                            std::vector<roam_link::DraggedItem> items)>& start_drop) {
  auto& r = desk.returning_drag;
  if (const auto* e = std::get_if<desk_event::ReturningDrag>(&event)) {
    if (!r || r->host_id != e->host_id || r->request_id != e->request_id || r->started ||
        r->cancel->load() || !r->deadline || desk.system.now() >= *r->deadline) {
      return;
    }
    if (!desk.away || desk.away->host_id != e->host_id) return;
    auto items = read_items(e->items);
    bool take = !items.empty() && !net::validate_drag_items(items);
    if (take) {
      std::lock_guard lock(desk.pointer->mu);
      take = desk.pointer->share.drag_state != 2 && desk.pointer->share.button_released == 0;
    }
    if (!take) {
      desk.come_home(std::nullopt, "you brought it back");
      return;
    }
    r->started = true;
    r->deadline.reset();
    log::debug(kDragLog, "roam: the returning drag is being dropped here items={}", items.size());
    if (start_drop) start_drop(desk, e->host_id, r->request_id, std::move(items));
    return;
  }
  const auto* e = std::get_if<desk_event::DragOutcome>(&event);
  if (e == nullptr || !r || r->host_id != e->host_id || !r->started) return;
  const bool allowed =
      (desk.system.crossing_on ? desk.system.crossing_on() : true) && !r->cancel->load();
  bool brought = false;
  {
    std::lock_guard lock(desk.pointer->mu);
    brought = !e->error && allowed && desk.pointer->share.drag_state != 2 &&
              desk.pointer->share.button_released == 0;
    if (brought) {
      desk.pointer->share.drag_state = 1;
      if (desk.hold) desk.hold->release(local_input::GrabEnd::dropped);
    }
  }
  if (brought) {
    desk.hold.reset();
  } else {
    if (!e->error && desk.system.cancel_held_drag) desk.system.cancel_held_drag();
    if (desk.system.close_drag_proxy) desk.system.close_drag_proxy();
  }
  if (e->error) log::debug(kDragLog, "roam: the returning drag was not dropped ({})", *e->error);
  r.reset();
  desk.come_home(std::nullopt, brought ? "you brought the drag back"
                                       : "the returning drag was cancelled");
}

void install_drag_parts(DeskParts& parts) {
  parts.peek_held_drag = [](Desk& desk) -> std::vector<local_input::LocalOfferItem> {
    if (!desk.hub) return {};
    return peek_held_drag(*desk.hub);
  };
  parts.send_drag_to_peer = [](Desk& desk, const std::string& host, const std::string& label,
                               std::vector<local_input::LocalOfferItem> items) {
    net::ClientMessage message{net::ClientMessage::RoamDrag{label, crossing_items(items)}};
    desk.send_to_peer(host, roam_link::command::Send{std::move(message)});
    if (!desk.hub) return;
    // The hand-over: the drag here was called off before the hold (the crossing); the
    // items' files go on offer to the peer.
    std::weak_ptr<hub::Hub> weak = desk.hub;
    (void)desk.hub->runtime()->post([weak, host, label, items = std::move(items)] {
      auto h = weak.lock();
      if (!h) return;
      if (!transfers::offer_drag(*h, host, label, items)) {
        log::debug(kDragLog, "roam: the drag did not cross");
      }
    });
  };
  parts.retract_drag_offer = [](Desk& desk, const std::string& host, const std::string& label,
                                std::uint64_t bytes) {
    if (desk.hub) transfers::start_drag_retraction(*desk.hub, host, label, bytes);
  };
  parts.drag_event = [](Desk& desk, const DeskEvent& event) {
    on_drag_event(desk, event,
                  [](Desk& d, const std::string& host, const std::string& request_id,
                     std::vector<roam_link::DraggedItem> items) {
                    if (!d.hub) return;
                    auto cancel = d.returning_drag ? d.returning_drag->cancel
                                                   : std::make_shared<std::atomic<bool>>(true);
                    auto post_outcome = [sender = d.self, host](std::optional<std::string> error) {
                      (void)post_desk_event(sender, desk_event::DragOutcome{host, std::move(error)});
                    };
                    const bool posted = d.hub->runtime()->post(
                        [sys = program_drop_system(d.hub), cancel, pointer = d.pointer, host,
                         request_id, items = std::move(items), post_outcome] {
                          std::optional<std::string> error;
                          try {
                            error = run_returning_drop(sys, *cancel, *pointer, host, request_id,
                                                       items);
                          } catch (const std::exception& e) {
                            error = std::string(e.what());
                          }
                          post_outcome(std::move(error));
                        });
                    if (!posted) post_outcome(std::string("the drop could not be started"));
                  });
  };
}

}  // namespace orvane::desk_cross
