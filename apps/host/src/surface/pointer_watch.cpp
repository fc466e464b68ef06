#include "surface/pointer_watch.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace orvane::surface {

std::atomic<bool>& pointer_locked() {
  static std::atomic<bool> locked{false};
  return locked;
}

std::optional<json::Value> pointer_in_source(PointerWatch& watch, const PointerFacts& facts) {
  if (!watch.source) return std::nullopt;
  const auto at = facts.pointer ? facts.pointer() : std::nullopt;
  const bool moved = at && (std::abs(at->first - watch.last_x) > 2 ||
                            std::abs(at->second - watch.last_y) > 2);
  if (moved) {
    if (watch.streak != std::numeric_limits<std::uint32_t>::max()) ++watch.streak;
  } else {
    watch.streak = 0;
  }
  bool hidden = false;
  if (facts.confined_or_hidden) {
    auto answer = facts.confined_or_hidden();
    hidden = answer.ok() && *answer;
  }
  const bool locked = watch.streak >= 3 || hidden;
  if (locked != watch.locked) pointer_locked().store(locked);

  std::optional<json::Value> place;
  if (moved) {
    const auto now = facts.now ? facts.now() : std::chrono::steady_clock::now();
    const bool throttled = watch.last_report && now - *watch.last_report < std::chrono::milliseconds(100);
    if (!throttled) {
      watch.last_report = now;
      const auto r = facts.bounds ? facts.bounds(*watch.source) : std::nullopt;
      if (r && r->width > 0 && r->height > 0) {
        const double x = (at->first - r->x) / r->width;
        const double y = (at->second - r->y) / r->height;
        if (x >= 0 && x <= 1 && y >= 0 && y <= 1) {
          json::Value p = json::Value::object();
          p["sourceId"] = *watch.source;
          p["x"] = x;
          p["y"] = y;
          place = std::move(p);
        }
      }
    }
  }
  if (!place && locked == watch.locked) return std::nullopt;
  watch.locked = locked;
  json::Value message = json::Value::object();
  message["type"] = "roam-pointer";
  message["locked"] = locked;
  if (place) message["at"] = std::move(*place);
  return message;
}

}  // namespace orvane::surface
