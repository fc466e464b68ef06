// The host side of roaming: what a crossed-in peer and a client taking a drag out reach
// of this machine. The desk's crossing engine and the transfer link are reached through
// `RoamEngine`; until start-up installs one, a stand-in answers with the failures a user
// can read (nothing is hosted or offered).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/sync.hpp"
#include "server/dispatch/extras.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::dispatch {

// The watch on this machine's own mouse while a peer's pointer is crossed in: the watcher
// adds the local pointer's travel into the state and, once it trips, signals the session on
// a channel with room for one signal.
struct OwnHandWatch {
  struct State {
    std::mutex mu;
    double distance = 0;  // |dx| + |dy| since the watch was armed
    std::atomic<bool> tripped{false};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::shared_ptr<base::Queue<bool>> signal = std::make_shared<base::Queue<bool>>(1);
  std::shared_ptr<void> subscription;  // dropping it ends the watch
  bool running() const { return subscription != nullptr && !signal->closed(); }
};

class RoamEngine {
 public:
  virtual ~RoamEngine() = default;
  // The items this machine's mouse is dragging now; empty when none. Blocking.
  virtual std::vector<net::DraggedItem> peek_local_drag() = 0;
  // Calls off the drag the local mouse holds; closes the cross-machine drag proxy;
  // whether one is open.
  virtual void cancel_held_drag() = 0;
  virtual void close_drag_proxy() = 0;
  virtual bool drag_proxy_open() = 0;
  // Lets this machine host a drag that crosses in from the client: none, or why not.
  // Blocking.
  virtual std::optional<std::string> host_roam_drag(hub::Hub& hub, const std::string& client_id,
                                                    const std::string& offer_id,
                                                    const std::vector<net::DraggedItem>& items) = 0;
  // Offers items that go back with a returning pointer to the client as a drag under the
  // request id. Blocking.
  virtual void offer_returned_items(hub::Hub& hub, const std::string& client_id,
                                    const std::string& request_id,
                                    const std::vector<net::DraggedItem>& items) = 0;
  // Takes that drag offer back after the drop (on a thread of its own).
  virtual void retract_desk_drag(hub::Hub& hub, const std::string& client_id,
                                 const std::string& request_id, std::uint64_t total_size) = 0;
  // Offers this machine's clipboard to the client as a desk-clipboard transfer. Blocking.
  virtual void offer_desk_clipboard(hub::Hub& hub, const std::string& client_id) = 0;
  // Sends the items a client took out of this machine with drag-take.
  virtual void send_dragged_items(hub::Hub& hub, const std::string& client_id,
                                  const std::vector<net::DraggedItem>& items) = 0;
  // Subscribes the watch to this machine's raw mouse input under the label; none when
  // nothing can be watched.
  virtual std::shared_ptr<void> subscribe_own_hand(std::string_view label,
                                                   std::shared_ptr<OwnHandWatch::State> state,
                                                   std::shared_ptr<base::Queue<bool>> signal) = 0;
};

// Travel (pixels, |dx| + |dy| summed) at which the local hand takes over.
inline constexpr double kOwnHandTripDistance = 12.0;
// One record of the local mouse: answers true exactly once per arming, on the button press
// or the travel that trips the watch.
bool own_hand_moved(OwnHandWatch::State& state, bool button_down, double distance);
// Arms the session's watch again (travel back to 0, a signal still waiting dropped); false
// when the session has no watch.
bool rearm_own_hand(const std::shared_ptr<OwnHandWatch>& watch);

namespace slots {
// Subscribes to this machine's own mouse (never this program's injected input) under the
// label: each record's button press and travel go to the handler on the watcher's thread;
// dropping the answer ends the subscription. Unfilled: the own hand is not watched.
using LocalHandSubscribe = std::function<std::shared_ptr<void>(
    std::string_view label, std::function<void(bool button_down, double distance)>)>;
extern wiring::Slot<LocalHandSubscribe> local_hand;
}  // namespace slots

// Installs the engine the sessions of `hub` roam with.
void set_roam_engine(hub::Hub& hub, std::shared_ptr<RoamEngine> engine);
// The installed engine, else the stand-in.
std::shared_ptr<RoamEngine> roam_engine(hub::Hub& hub);

// "desk-drag/" followed by 1 to 64 ASCII hexadecimal digits.
bool is_desk_drag_request_id(std::string_view text);
// A roam-crossing refusal: no source, the reason given.
net::host::RoamCrossing refusal_with_reason(std::string reason);
// The drag this machine's mouse holds, waited for at most 500 ms; empty while another
// machine holds this machine's remote input, while a drag proxy is open, or past the
// limit.
std::vector<net::DraggedItem> read_drag_in_hand(hub::Hub& hub);
// Starts the watch on this machine's own mouse ("roam-own-hand").
std::shared_ptr<OwnHandWatch> start_own_hand_watch(hub::Hub& hub);
// Lets go of a crossed-in peer's held keys once their lease has passed (the session runs it
// about once a second).
void expire_roam_keys(SessionState& s);
// The stand-in's items from the local drag peek.
std::vector<net::DraggedItem> local_drag_items();

}  // namespace orvane::dispatch
