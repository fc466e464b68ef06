// The program's one registry of shared capture workers, kept in the Hub over the Hub's
// capture backend, and the two ways in: a viewer's, which checks the source is shared
// with clients, and a recording's, which does not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared_source/shared_source.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::shared_source {

SharedSourceRegistry& registry_of(hub::Hub& hub);
// Whether a shared capture of the source runs now.
bool shared_source_running(hub::Hub& hub, std::string_view source_id);

// For a viewing client: a virtual-monitor display only for the client it was lent to,
// any other source only while the operator shares it; a refused source is unavailable
// and nothing is subscribed. The pointer flag is cleared.
CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_if_shared(
    hub::Hub& hub, const std::optional<std::string>& client_id, const std::string& source_id,
    StreamRequest request, Deliver deliver);
// For a recording: the same without the sharing check, told when the source ends by itself.
CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_for_recording(
    hub::Hub& hub, const std::string& source_id, StreamRequest request, Deliver deliver,
    SourceEnded ended = {});

}  // namespace orvane::shared_source
