#include "capture_take/hud_state.hpp"

#include <nlohmann/json.hpp>

#include "capture_take/crop_surface.hpp"
#include "captures/listing.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "mcp/poll.hpp"
#include "mcp/watch.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::capture_take {

json::Value captures_state(commands::SharedState& app) {
  auto hub = app.get(commands::shared::hub);
  auto store = app.get(commands::shared::capture_store);
  json::Value state = json::Value::object();
  state["drawingPresent"] = false;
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
  state["offers"] = json::Value::array();
  state["transferTargets"] = json::Value::array();
  return state;
}

void push_capture_hud(commands::SharedState& app) {
  auto shell = crop_shell(app);
  if (!shell) return;
  const std::string payload = json::write(captures_state(app));
  (void)shell->run_on_main([shell, payload] {
    if (shell->window("hud")) shell->emit_to("hud", "captures:state", payload);
  });
}

}  // namespace orvane::capture_take
