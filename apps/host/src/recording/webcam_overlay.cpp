#include "recording/webcam_overlay.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>

#include "hub/hub.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kWebcamOverlayRow = "webcam_overlay";
constexpr float kWebcamSize = 0.22f;
constexpr float kWebcamOpacity = 1.0f;
constexpr std::array<std::string_view, 9> kWebcamKeys = {
    "enabled", "deviceId", "corner", "size", "shape", "opacity", "aspect", "radius", "surface"};
constexpr std::array<std::string_view, 4> kWebcamCorners = {"top-left", "top-right", "bottom-left",
                                                            "bottom-right"};
constexpr std::array<std::string_view, 3> kWebcamShapes = {"rectangle", "rounded", "circle"};

// A float as the double its shortest text names, so that 0.22 is written as 0.22.
double widen_float(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  if (ec != std::errc()) return static_cast<double>(f);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

Result<float> read_float(std::string_view key, const json::Value& v) {
  if (!v.is_number()) return fail("invalid type for `" + std::string(key) + "`, expected a number");
  return static_cast<float>(v.get<double>());
}

Result<std::string> read_choice(std::string_view key, const json::Value& v,
                                std::span<const std::string_view> allowed) {
  if (!v.is_string()) return fail("invalid type for `" + std::string(key) + "`, expected a string");
  const auto text = v.get<std::string>();
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
    std::string expected;
    for (const auto a : allowed) {
      if (!expected.empty()) expected += ", ";
      expected += "`" + std::string(a) + "`";
    }
    return fail("unknown variant `" + text + "` for `" + std::string(key) + "`, expected one of " +
                expected);
  }
  return text;
}

// Reads one value of the record into `c`; null leaves the optional keys absent.
Status read_key(std::string_view key, const json::Value& v, WebcamOverlayConfig& c) {
  if (key == "enabled") {
    if (!v.is_boolean()) return fail("invalid type for `enabled`, expected a boolean");
    c.enabled = v.get<bool>();
    return {};
  }
  if (key == "surface") {
    if (!v.is_null()) c.surface = v;
    return {};
  }
  if (v.is_null()) return {};
  if (key == "deviceId") {
    if (!v.is_string()) return fail("invalid type for `deviceId`, expected a string");
    c.device_id = v.get<std::string>();
  } else if (key == "corner" || key == "shape") {
    const auto allowed = key == "corner" ? std::span<const std::string_view>(kWebcamCorners)
                                         : std::span<const std::string_view>(kWebcamShapes);
    auto choice = read_choice(key, v, allowed);
    if (!choice.ok()) return choice.error();
    (key == "corner" ? c.corner : c.shape) = *choice;
  } else {
    auto f = read_float(key, v);
    if (!f.ok()) return f.error();
    if (key == "size") c.size = *f;
    if (key == "opacity") c.opacity = *f;
    if (key == "aspect") c.aspect = *f;
    if (key == "radius") c.radius = *f;
  }
  return {};
}

}  // namespace

WebcamOverlayConfig normalize_webcam_overlay(WebcamOverlayConfig c) {
  if (c.shape == "rectangle") {
    if (!c.radius) c.radius = 0.0f;
  } else if (c.shape == "circle") {
    c.aspect = 1.0f;
    if (!c.radius) c.radius = 0.5f;
  }
  c.shape = "rounded";
  if (!std::isfinite(c.size)) c.size = kWebcamSize;
  if (!std::isfinite(c.opacity)) c.opacity = kWebcamOpacity;
  c.size = std::clamp(c.size, 0.1f, 0.5f);
  c.opacity = std::clamp(c.opacity, 0.2f, 1.0f);
  if (c.aspect && !(std::isfinite(*c.aspect) && *c.aspect > 0.0f)) c.aspect.reset();
  if (c.radius) {
    if (std::isfinite(*c.radius))
      c.radius = std::clamp(*c.radius, 0.0f, 0.5f);
    else
      c.radius.reset();
  }
  return c;
}

json::Value to_json(const WebcamOverlayConfig& c) {
  json::Value v = json::Value::object();
  v["enabled"] = c.enabled;
  v["deviceId"] = c.device_id ? json::Value(*c.device_id) : json::Value(nullptr);
  v["corner"] = c.corner;
  v["size"] = widen_float(c.size);
  v["shape"] = c.shape;
  v["opacity"] = widen_float(c.opacity);
  if (c.aspect) v["aspect"] = widen_float(*c.aspect);
  if (c.radius) v["radius"] = widen_float(*c.radius);
  if (c.surface) v["surface"] = *c.surface;
  return v;
}

Result<WebcamOverlayConfig> read_webcam_overlay(const json::Value& v) {
  WebcamOverlayConfig c;
  c.size = kWebcamSize;
  if (v.is_array()) {
    if (v.empty()) return fail("invalid length 0, expected struct WebcamOverlayConfig");
    if (v.size() > kWebcamKeys.size())
      return fail("invalid length " + std::to_string(v.size()) +
                  ", expected struct WebcamOverlayConfig");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto read = read_key(kWebcamKeys[i], v[i], c); !read.ok()) return read.error();
    }
    return c;
  }
  if (!v.is_object()) return fail("invalid type: expected struct WebcamOverlayConfig");
  if (!v.contains("enabled")) return fail("missing field `enabled`");
  for (const auto key : kWebcamKeys) {
    const auto it = v.find(std::string(key));
    if (it == v.end()) continue;
    if (auto read = read_key(key, *it, c); !read.ok()) return read.error();
  }
  return c;
}

Result<WebcamOverlayConfig> read_webcam_overlay_text(std::string_view text) {
  json::ParseOptions options;
  options.refuse_duplicate_keys = true;
  auto parsed = json::parse(text, options);
  if (!parsed.ok()) return parsed.error();
  return read_webcam_overlay(*parsed);
}

WebcamOverlayArea::WebcamOverlayArea(hub::Hub& hub) {
  // The choices survive a restart, but the overlay itself starts switched off.
  if (auto row = hub.read_setting(kWebcamOverlayRow)) {
    if (auto c = read_webcam_overlay_text(*row); c.ok()) config = normalize_webcam_overlay(*c);
  }
  config.enabled = false;
}

WebcamOverlayConfig webcam_overlay(hub::Hub& hub) {
  auto& area = hub.area<WebcamOverlayArea>();
  std::lock_guard lock(area.mu);
  return area.config;
}

Status set_webcam_overlay(hub::Hub& hub, const WebcamOverlayConfig& config) {
  const auto normalized = normalize_webcam_overlay(config);
  const auto value = to_json(normalized);
  auto& area = hub.area<WebcamOverlayArea>();
  if (auto written = hub.write_setting(kWebcamOverlayRow, json::write(value)); !written.ok())
    return written;
  {
    std::lock_guard lock(area.mu);
    area.config = normalized;
  }
  // A running recording notes the change in its camera track.
  refresh_recording_camera(hub);
  hub.emit_if_ready("webcam:changed", value);
  return {};
}

WebcamOverlayState webcam_overlay_state(hub::Hub& hub) {
  return WebcamOverlayState{webcam_overlay(hub), nullptr};
}

}  // namespace orvane::recording
