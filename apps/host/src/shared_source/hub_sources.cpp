#include "shared_source/hub_sources.hpp"

#include <algorithm>

#include "access/gates.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::shared_source {

namespace {

struct HubSharedSources {
  explicit HubSharedSources(hub::Hub& hub) : registry(hub.capture_backend()) {}
  SharedSourceRegistry registry;
};

// Whether the source is a display this program made as a virtual monitor.
bool lent_display(hub::Hub& hub, std::string_view source_id) {
  const auto number = screen_capture::parse_display_id(source_id);
  const auto& monitors = hub.virtual_monitor_backend();
  if (!number || !monitors) return false;
  const auto made = monitors->created_displays();
  return std::find(made.begin(), made.end(), *number) != made.end();
}

}  // namespace

SharedSourceRegistry& registry_of(hub::Hub& hub) { return hub.area<HubSharedSources>().registry; }

bool shared_source_running(hub::Hub& hub, std::string_view source_id) {
  return registry_of(hub).running(source_id);
}

CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_if_shared(
    hub::Hub& hub, const std::optional<std::string>& client_id, const std::string& source_id,
    StreamRequest request, Deliver deliver) {
  // A lent display would go to the client it was lent to alone (`client_id`); no client
  // holds one yet, so such a display goes to nobody.
  (void)client_id;
  const auto shared = access::slots::is_shared_source.get();
  const bool accepted = !lent_display(hub, source_id) && shared && shared(source_id);
  if (!accepted) return CaptureError::source_unavailable();
  return subscribe_for_recording(hub, source_id, std::move(request), std::move(deliver));
}

CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_for_recording(
    hub::Hub& hub, const std::string& source_id, StreamRequest request, Deliver deliver) {
  request.cursor = false;
  return subscribe_shared_source(registry_of(hub), source_id, std::move(request),
                                 std::move(deliver));
}

}  // namespace orvane::shared_source
