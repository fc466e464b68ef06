#include "orvane/recording/camera_placement.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::recording {

namespace {

constexpr std::array<std::string_view, 4> kCorners = {"top-left", "top-right", "bottom-left",
                                                      "bottom-right"};
constexpr std::array<std::string_view, 3> kShapes = {"rectangle", "rounded", "circle"};

template <std::size_t N>
std::optional<std::string> choice_of(const json::Value& v,
                                     const std::array<std::string_view, N>& allowed) {
  if (!v.is_string()) return std::nullopt;
  const auto& text = v.get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) return std::nullopt;
  return text;
}

std::optional<float> float_of(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return static_cast<float>(v.get<double>());
}

// The camera level the play document sets: the "camera" channel's level while it is on, 0
// while it is off, 1 when the document does not name the channel.
double camera_level(const json::Value& play) {
  const json::Value& channel =
      json::member_or_null(json::member_or_null(play, "channels"), "camera");
  if (!channel.is_object()) return 1.0;
  const json::Value& on = json::member_or_null(channel, "on");
  if (!(on.is_boolean() && on.get<bool>())) return 0.0;
  const json::Value& level = json::member_or_null(channel, "level");
  return level.is_number() ? level.get<double>() : 1.0;
}

}  // namespace

std::vector<CameraPlacement> parse_camera_events(const json::Value& events) {
  std::vector<CameraPlacement> out;
  if (!events.is_array()) return out;
  for (const json::Value& e : events) {
    const json::Value& on = json::member_or_null(e, "on");
    if (!(on.is_boolean() && on.get<bool>())) continue;
    const json::Value& at = json::member_or_null(e, "at_secs");
    if (!at.is_number()) continue;
    CameraPlacement p;
    p.at_secs = at.get<double>();
    WebcamOverlayConfig& c = p.config;
    c.enabled = true;
    c.corner = choice_of(json::member_or_null(e, "corner"), kCorners).value_or("bottom-right");
    c.shape = choice_of(json::member_or_null(e, "shape"), kShapes).value_or("rounded");
    c.size = float_of(json::member_or_null(e, "size")).value_or(0.22f);
    c.opacity = float_of(json::member_or_null(e, "opacity")).value_or(1.0f);
    c.aspect = float_of(json::member_or_null(e, "aspect"));
    c.radius = float_of(json::member_or_null(e, "radius"));
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::vector<CameraPlacement>> camera_placements_for_clips(
    const json::Value& play_document, const json::Value& camera_entry) {
  const double level = camera_level(play_document);
  if (!(level > 0)) return std::nullopt;
  std::vector<CameraPlacement> placements =
      parse_camera_events(json::member_or_null(camera_entry, "events"));
  for (CameraPlacement& p : placements) {
    p.config.opacity =
        static_cast<float>(std::clamp(static_cast<double>(p.config.opacity) * level, 0.0, 1.0));
  }
  // The play document's corner override: a corner and a size, which every placement takes.
  const json::Value& spot = json::member_or_null(play_document, "camera");
  const auto corner = choice_of(json::member_or_null(spot, "corner"), kCorners);
  const auto size = float_of(json::member_or_null(spot, "size"));
  if (corner && size) {
    for (CameraPlacement& p : placements) {
      p.config.corner = *corner;
      p.config.size = std::clamp(*size, 0.1f, 0.5f);
    }
  }
  return placements;
}

}  // namespace orvane::recording
