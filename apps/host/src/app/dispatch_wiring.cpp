#include "app/dispatch_wiring.hpp"

// The framing records quick.hpp names.
#include "capture_editor/save.hpp"
#include "capture_take/finish.hpp"
#include "capture_take/quick.hpp"
#include "capture_take/session.hpp"
#include "captures/store.hpp"
#include "commands/shared_objects.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/dispatch/features.hpp"
#include "access/gates.hpp"
#include "server/session/feeds.hpp"
#include "sources/monitors.hpp"
#include "sources/sharing.hpp"
#include "surface/host.hpp"

namespace orvane::app {

void wire_source_sharing(const std::shared_ptr<hub::Hub>& hub) {
  std::weak_ptr<hub::Hub> weak = hub;
  access::slots::is_shared_source.fill([weak](std::string_view id) {
    auto h = weak.lock();
    return h && sources::is_shared_source(*h, id);
  });
  access::slots::shared_sources.fill([weak]() -> json::Value {
    auto h = weak.lock();
    if (!h) return json::Value::array();
    return sources::media_sources_json(sources::list_shared_sources(*h));
  });
  session::slots::client_virtual_monitor_id.fill(
      [](hub::Hub& h, const std::string& client_id) {
        return sources::client_virtual_monitor_id(h, client_id);
      });
  access::slots::recheck_virtual_monitors.fill(
      [](hub::Hub& h) { sources::recheck_virtual_monitors(h); });
}

void wire_dispatch_links(const std::shared_ptr<hub::Hub>& hub, commands::SharedState& state) {
  dispatch::wire_client_monitors(hub);
  wire_source_sharing(hub);
  std::weak_ptr<surface::SurfaceHost> weak_host = state.get(commands::shared::surface_host);
  dispatch::slots::hold_source_overlay.fill(
      [weak_host](const std::string& source,
                  std::function<void()> made) -> std::shared_ptr<void> {
        auto host = weak_host.lock();
        if (!host) {
          if (made) made();
          return nullptr;
        }
        return std::shared_ptr<surface::SurfaceHost::OverlayHold>(
            host->acquire_source_overlay(source, std::move(made)));
      });
  dispatch::slots::emit_to_window.fill(
      [weak_host](const std::string& label, const std::string& event, const json::Value& payload) {
        if (auto host = weak_host.lock()) host->shell().emit_to(label, event, json::write(payload));
      });
  // Clients' attach targets are the same reading as the page's attach_targets.
  dispatch::slots::read_attach_targets.fill([weak_host](const std::string& source) {
    auto host = weak_host.lock();
    return host ? host->pull_attach_targets(source) : json::Value(nullptr);
  });
  std::weak_ptr<hub::Hub> weak_hub = hub;
  auto store = state.get(commands::shared::capture_store);
  dispatch::slots::take_client_capture.fill(
      [weak_hub, weak_host, store](
          const std::string& source,
          const std::optional<net::CaptureRegion>& r) -> std::optional<std::string> {
        auto h = weak_hub.lock();
        if (!h || !store) return std::string("the capture store isn't open yet");
        auto system = h->area<capture_take::CaptureSessions>().system();
        if (!system) return std::string("no display available to capture");
        std::optional<capture_edit::Region> region;
        if (r) region = capture_edit::Region{r->x, r->y, r->width, r->height};
        auto id = capture_take::take_quick_capture(*system, *store, h->settings().framing(), source,
                                                   region);
        if (!id.ok()) return id.error_text();
        // Announced to the captures HUD as every other new capture is.
        if (auto host = weak_host.lock())
          capture_take::push_capture_hud_to(host->shell(), *id, region, false);
        return std::nullopt;
      });
}

}  // namespace orvane::app
