// What a session's end undoes on this host for an admitted client.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::session {

namespace slots {
// Abandons a cross-machine drag in progress.
extern wiring::Slot<std::function<void()>> close_drag_proxy;
// Shows the host drawing surfaces again as the host's own state says.
extern wiring::Slot<std::function<void()>> sync_host_drawing;
}  // namespace slots

// In order: the client's roam crossing is released, a drag abandoned, its terminals let go
// (busy ones keep running, detached), its pending permission prompts and session answers
// dropped ("permission:resolved" for each prompt), the time it was last seen stored (now, or
// `left_at` for a client whose session waited for it to come back and it did not), its place
// among the live sessions
// given up ("devices:changed", and "oauth:changed" for an agent client), and the host
// drawing surfaces synchronised again when the pages can be told. The terminals are let go
// on the runtime's blocking pool (tmux is asked which are busy), the task awaiting them.
boost::asio::awaitable<void> client_left(hub::Hub& hub, std::string client_id,
                                         std::optional<std::string> left_at);

}  // namespace orvane::session
