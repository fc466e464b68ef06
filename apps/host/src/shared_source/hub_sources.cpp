#include "shared_source/hub_sources.hpp"

#include "access/gates.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "sources/monitors.hpp"
#include "sources/sharing.hpp"

namespace orvane::shared_source {

namespace {

struct HubSharedSources {
  explicit HubSharedSources(hub::Hub& hub) : registry(hub.capture_backend()) {}
  SharedSourceRegistry registry;
};

}  // namespace

SharedSourceRegistry& registry_of(hub::Hub& hub) { return hub.area<HubSharedSources>().registry; }

bool shared_source_running(hub::Hub& hub, std::string_view source_id) {
  return registry_of(hub).running(source_id);
}

CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_if_shared(
    hub::Hub& hub, const std::optional<std::string>& client_id, const std::string& source_id,
    StreamRequest request, Deliver deliver) {
  // A client's own monitor streams to that client alone.
  if (!sources::is_shared_with_client(hub, client_id, source_id)) {
    return CaptureError::source_unavailable();
  }
  return subscribe_for_recording(hub, source_id, std::move(request), std::move(deliver));
}

CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_for_recording(
    hub::Hub& hub, const std::string& source_id, StreamRequest request, Deliver deliver,
    SourceEnded ended) {
  request.cursor = false;
  return subscribe_shared_source(registry_of(hub), source_id, std::move(request),
                                 std::move(deliver), std::move(ended));
}

}  // namespace orvane::shared_source
