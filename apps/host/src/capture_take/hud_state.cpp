#include "capture_take/hud_state.hpp"

#include <nlohmann/json.hpp>

#include "capture_take/crop_surface.hpp"
#include "captures/listing.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "hud/hud_shell.hpp"
#include "hud/hud_windows.hpp"
#include "mcp/poll.hpp"
#include "mcp/transfer_targets.hpp"
#include "mcp/watch.hpp"
#include "platform/shell/shell.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host.hpp"
#include "transfers/capture_library.hpp"

namespace orvane::capture_take {

json::Value captures_state(commands::SharedState& app) {
  auto hub = app.get(commands::shared::hub);
  auto store = app.get(commands::shared::capture_store);
  json::Value state = json::Value::object();
  // The viewed source's drawing, else the primary display's (the display holding (0, 0)).
  bool drawing_present = false;
  if (auto host = app.get(commands::shared::surface_host); host && hub) {
    auto source = host->viewed_source();
    if (!source) source = host->primary_display_id();
    if (source) {
      auto entry = hub->area<surface::SourceDrawingNotes>().entry(*source);
      drawing_present = entry && entry->has_drawing;
    }
  }
  state["drawingPresent"] = drawing_present;
  state["drawingEnabled"] =
      hub && hub->read_setting("drawing_enabled") == std::optional<std::string>("true");
  json::Value captures = json::Value::array();
  if (store) {
    if (auto listed = captures::list_captures(*store); listed.ok()) {
      captures = captures::to_json(*listed);
    }
  }
  state["captures"] = std::move(captures);
  std::optional<std::string> watcher;
  if (auto watch = app.get(commands::shared::watch_registry)) watcher = watch->newest_feed_name();
  if (!watcher) {
    if (auto poll = app.get(commands::shared::poll_registry)) watcher = poll->newest_session_name();
  }
  state["watcher"] = watcher ? json::Value(*watcher) : json::Value(nullptr);
  // The held offers the HUD shows, then where a capture can go.
  json::Value offers = json::Value::array();
  json::Value targets = json::Value::array();
  if (hub) {
    offers = mcp::transfer_offers(*hub);
    mcp::filter_hud_offers(offers);
    targets = mcp::transfer_targets_record(*hub);
  }
  state["offers"] = std::move(offers);
  state["transferTargets"] = std::move(targets);
  return state;
}

bool captures_hud_shown(commands::SharedState& app, const json::Value& state) {
  if (auto shell = app.get(commands::shared::hud_shell)) {
    if (auto panel = shell->panel("hud"); panel && panel->hidden) return false;
  }
  return !state["captures"].empty() || !state["offers"].empty();
}

void push_capture_hud(commands::SharedState& app) {
  // The library may have changed: the captures on offer to peers follow it.
  if (auto hub = app.get(commands::shared::hub)) transfers::request_capture_offers_refresh(*hub);
  auto host = app.get(commands::shared::surface_host);
  auto windows = app.get(commands::shared::hud_windows);
  if (!host || !windows) return;
  json::Value state = captures_state(app);
  const bool show = captures_hud_shown(app, state);
  std::weak_ptr<hud::HudWindows> weak = windows;
  (void)host->post_window_work("the captures HUD's window", [weak, state = std::move(state), show] {
    if (auto w = weak.lock()) w->create_captures_hud(state, show);
  });
}

}  // namespace orvane::capture_take
