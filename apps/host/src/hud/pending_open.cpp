#include "hud/pending_open.hpp"

#include "commands/shared_objects.hpp"
#include "orvane/base/log.hpp"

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

}  // namespace orvane::hud
