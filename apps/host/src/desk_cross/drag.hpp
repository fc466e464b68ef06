// Drags that go with the crossing. A drag of files held when the pointer crosses out is
// read off the drag in progress, named to the peer being entered and offered to it as a
// "desk-drag" transfer, and taken back once the pointer is home and the peer is done with
// it. A drag that began over there and comes home with the held button is asked for
// ("roam-return"), and when its items come back the drag proxy takes it up here so that
// the release drops the peer's files; its end reaches the desk task as a DragOutcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk_cross/desk.hpp"

namespace orvane::desk_cross {

// The dragged items as they cross: name, type and size (the file stays here).
std::vector<roam_link::DraggedItem> crossing_items(
    const std::vector<local_input::LocalOfferItem>& items);

// What the drop of a returning drag does on this machine. Tests hand their own.
struct DropSystem {
  std::function<bool()> crossing_on;
  // The drag proxy opened with the peer's items under the request id; none or why not.
  std::function<std::optional<std::string>(const std::string& host, const std::string& request_id,
                                           const std::vector<roam_link::DraggedItem>& items)>
      open_proxy;
  // The drag started from the open proxy at that point; none or why not.
  std::function<std::optional<std::string>(double x, double y)> start_drag;
  std::function<void()> cancel_held_drag;
  std::function<void()> close_drag_proxy;
};

// The drop of a returning drag, run to its end on the calling (blocking) thread: opens the
// proxy and starts its drag at the home position while the gesture still wants it, and
// answers the error, if any, that DragOutcome carries.
std::optional<std::string> run_returning_drop(const DropSystem& sys, const std::atomic<bool>& cancel,
                                              SharedPointer& pointer, const std::string& host,
                                              const std::string& request_id,
                                              const std::vector<roam_link::DraggedItem>& items);

// The desk task's steps for ReturningDrag and DragOutcome. `start_drop` runs the drop off
// the desk task and posts its DragOutcome.
void on_drag_event(Desk& desk, const DeskEvent& event,
                   const std::function<void(Desk&, const std::string& host,
                                            const std::string& request_id,
                                            std::vector<roam_link::DraggedItem> items)>& start_drop);

// Fills the drag hooks of the desk with this program's: the drag peek on the thread
// "orvane-roam-peek" (at most 332 ms), the hand-over and the drop on the hub's runtime, the
// retraction on "orvane-desk-drag-retract".
void install_drag_parts(DeskParts& parts);

}  // namespace orvane::desk_cross
