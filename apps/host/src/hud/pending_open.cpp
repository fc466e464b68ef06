#include "hud/pending_open.hpp"

#include "commands/shared_objects.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "platform/shell/shell.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace orvane::hud {

void PendingOpen::hold(std::string capture_id) {
  std::lock_guard lock(mutex_);
  capture_id_ = std::move(capture_id);
}

std::optional<std::string> PendingOpen::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(capture_id_, std::nullopt);
}

void hold_capture_for_hud(commands::SharedState& state, const std::string& capture_id) {
  const auto pending = state.get(commands::shared::pending_open);
  if (!pending) return;
  log::emit(log::Level::info, "orvane::hud",
            "captures: holding " + capture_id + " until the HUD is up");
  pending->hold(capture_id);
}

void show_capture_in_hud(platform::shell::Shell& shell, commands::SharedState& state,
                         const std::string& capture_id, const std::optional<HudRegion>& region) {
  // Windows are looked up on the main loop only: from a capture's worker the lookup finds
  // none, and a HUD that is already up would never ask for the held capture.
  if (!shell.on_main_thread()) {
    platform::shell::Shell* s = &shell;
    commands::SharedState* st = &state;
    if (!shell.run_on_main("a capture shown on the HUD", [s, st, capture_id, region] {
          show_capture_in_hud(*s, *st, capture_id, region);
        })) {
      hold_capture_for_hud(state, capture_id);
    }
    return;
  }
  // The capture is held whatever happens: a HUD page still loading misses the event below
  // and takes it when it is ready; one that is up takes it on the event (and opens it once).
  if (!shell.window("hud")) {
    hold_capture_for_hud(state, capture_id);
    return;
  }
  if (const auto pending = state.get(commands::shared::pending_open)) pending->hold(capture_id);
  const auto number = [](double v) {
    return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
  };
  json::Value payload = json::Value::object();
  payload["captureId"] = capture_id;
  if (region) {
    payload["region"] = json::Value{{"x", number(region->x)},
                                    {"y", number(region->y)},
                                    {"width", number(region->width)},
                                    {"height", number(region->height)}};
  } else {
    payload["region"] = nullptr;
  }
  payload["edit"] = true;
  payload["copied"] = false;
  shell.emit_to("hud", "captures:capture", json::write(payload));
}

void open_capture_in_hud(platform::shell::Shell& shell, commands::SharedState& state,
                         const std::string& capture_id) {
  // Windows are looked up on the main loop only (see show_capture_in_hud).
  if (!shell.on_main_thread()) {
    platform::shell::Shell* s = &shell;
    commands::SharedState* st = &state;
    if (!shell.run_on_main("a capture opened on the HUD",
                           [s, st, capture_id] { open_capture_in_hud(*s, *st, capture_id); }))
      hold_capture_for_hud(state, capture_id);
    return;
  }
  if (!shell.window("hud")) {
    hold_capture_for_hud(state, capture_id);
    return;
  }
  json::Value payload = json::Value::object();
  payload["captureId"] = capture_id;
  shell.emit_to("hud", "captures:open", json::write(payload));
}

}  // namespace orvane::hud
