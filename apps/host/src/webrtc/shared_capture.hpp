// Live branches fed by the Hub's shared capture sources: a viewer's subscription goes
// through the sharing check and asks for the pictures that changed only, each captured BGRA
// frame reaches the peer without a copy.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "webrtc/peer.hpp"

namespace orvane::webrtc {

// The subscribe function of a mirror peer of that viewing client. Refusals carry the
// capture's reason: permission-denied, unsupported, unavailable or capture-failed.
SubscribeFn shared_source_subscriber(const std::shared_ptr<hub::Hub>& hub,
                                     std::optional<std::string> client_id);

}  // namespace orvane::webrtc
