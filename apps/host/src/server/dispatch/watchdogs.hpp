// One-shot checks that a client's announced camera or microphone reaches this host: five
// seconds after the announcement, a counter that has not moved is logged as a warning.
#pragma once

#include <chrono>
#include <memory>

namespace orvane::hub {
class Hub;
}

namespace orvane::dispatch {

inline constexpr std::chrono::seconds kInboundWatch{5};

// Start the check from now on the hub's runtime; nothing waits for it or cancels it.
void watch_inbound_camera(std::shared_ptr<hub::Hub> hub);
void watch_inbound_microphone(std::shared_ptr<hub::Hub> hub);

}  // namespace orvane::dispatch
