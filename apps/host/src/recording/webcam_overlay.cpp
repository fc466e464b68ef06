#include "recording/webcam_overlay.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>

#include "hub/hub.hpp"
#include "native_surfaces/live_surface.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "recording/hub_recording.hpp"
#include "recording/vcam_source.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kWebcamOverlayRow = "webcam_overlay";
constexpr std::string_view kOverlayLog = "orvane::hub::webcam";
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
  return read_webcam_variant(key, v, allowed);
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

std::span<const std::string_view> webcam_corner_texts() {
  return kWebcamCorners;
}

std::span<const std::string_view> webcam_shape_texts() {
  return kWebcamShapes;
}

Result<std::string> read_webcam_variant(std::string_view key, const json::Value& v,
                                        std::span<const std::string_view> allowed) {
  std::string text;
  if (v.is_string()) {
    text = v.get<std::string>();
  } else if (v.is_object()) {
    // The variant written as a map of its one name to null.
    if (v.size() != 1)
      return fail("invalid length " + std::to_string(v.size()) + " for `" + std::string(key) +
                  "`, expected map with a single key");
    const auto it = v.begin();
    if (!it.value().is_null())
      return fail("invalid type for `" + std::string(key) + "`, expected unit variant");
    text = it.key();
  } else {
    return fail("invalid type for `" + std::string(key) + "`, expected string or map");
  }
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

Result<std::string> read_webcam_shape_text(std::string_view text) {
  json::ParseOptions options;
  options.refuse_duplicate_keys = true;
  auto parsed = json::parse(text, options);
  if (!parsed.ok()) return parsed.error();
  return read_webcam_variant("shape", *parsed, webcam_shape_texts());
}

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
    if (v.empty())
      return fail("invalid length 0, expected struct WebcamOverlayConfig with 9 elements");
    if (v.size() > kWebcamKeys.size())
      return fail("invalid length " + std::to_string(v.size()) +
                  ", expected fewer elements in array");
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

WebcamOverlayConfig merge_agent_webcam_request(WebcamOverlayConfig c,
                                               const AgentWebcamRequest& request) {
  if (request.device) c.device_id = request.device;
  if (request.corner) c.corner = *request.corner;
  if (request.shape) c.shape = *request.shape;
  if (request.size) c.size = *request.size;
  c.enabled = true;
  return normalize_webcam_overlay(std::move(c));
}

WebcamOverlayArea::WebcamOverlayArea(hub::Hub& hub) {
  // The choices survive a restart, but the overlay itself starts switched off.
  if (auto row = hub.read_setting(kWebcamOverlayRow)) {
    if (auto c = read_webcam_overlay_text(*row); c.ok()) config = normalize_webcam_overlay(*c);
  }
  config.enabled = false;
  open = [](const std::optional<std::string>& device) {
    return open_webcam(WebcamRequest{device, false, false});
  };
}

WebcamOverlayArea::~WebcamOverlayArea() {
  std::thread ending;
  {
    std::lock_guard lock(preview_mu);
    closing = true;
    ending = std::move(watcher);
  }
  preview_cv.notify_all();
  if (ending.joinable()) ending.join();
}

WebcamOverlayConfig webcam_overlay(hub::Hub& hub) {
  auto& area = hub.area<WebcamOverlayArea>();
  std::lock_guard lock(area.mu);
  return area.config;
}

WebcamOverlayConfig webcam_overlay_effective(hub::Hub& hub) {
  WebcamOverlayConfig c = webcam_overlay(hub);
  auto& choices = hub.area<RecordingChoicesState>();
  std::lock_guard lock(choices.agent_mu);
  if (choices.agent && choices.agent->webcam)
    c = merge_agent_webcam_request(std::move(c), *choices.agent->webcam);
  return c;
}

Status set_webcam_overlay(hub::Hub& hub, const WebcamOverlayConfig& config) {
  const auto normalized = normalize_webcam_overlay(config);
  const auto value = to_json(normalized);
  auto& area = hub.area<WebcamOverlayArea>();
  if (auto written = hub.write_setting(kWebcamOverlayRow, json::write(value)); !written.ok())
    return written;
  {
    // The user's change ends an agent's hold on the overlay.
    auto& choices = hub.area<RecordingChoicesState>();
    std::lock_guard lock(choices.agent_mu);
    if (choices.agent) {
      choices.agent->webcam.reset();
      if (!choices.agent->microphone && !choices.agent->system_audio) choices.agent.reset();
    }
  }
  {
    std::lock_guard lock(area.mu);
    area.config = normalized;
  }
  refresh_webcam_overlay(hub, normalized);
  // A running recording notes the change in its camera track.
  refresh_recording_camera(hub);
  hub.emit_if_ready("webcam:changed", value);
  return {};
}

WebcamOverlayState webcam_overlay_state(hub::Hub& hub) {
  return WebcamOverlayState{webcam_overlay_effective(hub), webcam_handles(hub)};
}

std::shared_ptr<Webcam> webcam_handles(hub::Hub& hub) {
  auto& area = hub.area<WebcamOverlayArea>();
  std::lock_guard lock(area.slot_mu);
  return area.webcam;
}

std::uint32_t widest_display_width(hub::Hub& hub) {
  std::uint32_t widest = 0;
  if (const auto& backend = hub.capture_backend()) {
    for (const auto& source : backend->sources())
      if (source.kind == screen_capture::MediaSourceKind::display)
        widest = std::max(widest, source.width);
  }
  return widest == 0 ? 1920 : widest;
}

std::uint32_t overlay_preview_width(float size, std::uint32_t widest) {
  const double w = std::round(static_cast<double>(size) * widest);
  if (!(w > 0)) return 0;
  if (w >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(w);
}

void refresh_webcam_overlay(hub::Hub& hub, const WebcamOverlayConfig& config) {
  auto& area = hub.area<WebcamOverlayArea>();
  const auto now = WebcamOverlayArea::Clock::now();
  const auto recent = [&](WebcamOverlayArea::Clock::time_point at) {
    return now - at < kPreviewHold;
  };
  std::optional<std::string_view> stop_reason;
  if (!config.enabled) {
    stop_reason = "overlay disabled";
  } else if (!is_recording(hub)) {
    bool previewed = false;
    {
      std::lock_guard lock(area.preview_mu);
      previewed = area.last_request && recent(*area.last_request);
    }
    const auto armed = slots::recording_armed.get();
    if (!previewed && !(armed && armed())) stop_reason = "no recording armed or running";
  }
  // The overlay's live surface, only while its capture is wanted.
  const json::Value* surface = !stop_reason && config.surface ? &*config.surface : nullptr;
  native_surfaces::apply_live_surface(native_surfaces::webcam_live_surface(), hub.plugins_dir(),
                                      surface, true);
  std::unique_lock slot(area.slot_mu);
  if (stop_reason) {
    std::shared_ptr<Webcam> stopping = std::move(area.webcam);
    if (stopping) {
      log::info(kOverlayLog, "webcam capture stopping ({})", *stop_reason);
      stopping.reset();
    }
    return;
  }
  if (!area.webcam || area.webcam->device() != config.device_id) {
    auto opened = area.open(config.device_id);
    if (!opened.ok()) {
      log::warn(kOverlayLog, "webcam overlay capture failed to start: {}", opened.error_text());
      area.webcam.reset();
    } else {
      // The new pipeline runs before the old one is dropped.
      std::shared_ptr<Webcam> previous = std::exchange(area.webcam, *opened);
      previous.reset();
    }
  }
  if (area.webcam) {
    std::optional<std::uint32_t> width;
    {
      std::lock_guard lock(area.preview_mu);
      if (area.wanted_width && recent(area.wanted_width->second)) width = area.wanted_width->first;
    }
    if (!width) width = overlay_preview_width(config.size, widest_display_width(hub));
    area.webcam->set_preview_width(width);
  }
  slot.unlock();
  update_vcam_stand_in(hub);
}

void refresh_webcam(hub::Hub& hub) {
  refresh_webcam_overlay(hub, webcam_overlay_effective(hub));
}

namespace {

// The watcher: every 300 ms, until a poll is 0.9 s old; then the capture is refreshed (and
// stops unless a recording needs it). Ends at once, without refreshing, when the area closes.
void run_webcam_preview_watcher(hub::Hub& hub, WebcamOverlayArea& area) {
  for (;;) {
    std::unique_lock lock(area.preview_mu);
    if (area.preview_cv.wait_for(lock, kPreviewWatchPeriod, [&] { return area.closing; })) return;
    const auto now = WebcamOverlayArea::Clock::now();
    if (!area.last_request || now - *area.last_request >= kPreviewHold) {
      area.watcher_running = false;
      lock.unlock();
      refresh_webcam(hub);
      return;
    }
  }
}

}  // namespace

std::optional<WebcamPreview> watch_webcam_preview(hub::Hub& hub,
                                                  std::optional<std::uint32_t> want_px) {
  auto& area = hub.area<WebcamOverlayArea>();
  std::thread finished;
  {
    std::lock_guard lock(area.preview_mu);
    const auto now = WebcamOverlayArea::Clock::now();
    area.last_request = now;
    if (!area.watcher_running && !area.closing) {
      area.watcher_running = true;
      finished = std::move(area.watcher);
      try {
        area.watcher = base::spawn_named("orvane-webcam-preview-watch",
                                         [&hub, &area] { run_webcam_preview_watcher(hub, area); });
      } catch (const std::exception& e) {
        log::warn(kOverlayLog, "webcam preview watcher failed to spawn: {}", e.what());
        area.watcher_running = false;
      }
    }
    if (want_px) {
      const bool keep = area.wanted_width && now - area.wanted_width->second < kPreviewHold &&
                        area.wanted_width->first > *want_px;
      if (!keep) area.wanted_width = std::pair{*want_px, now};
    }
  }
  // The watcher before this one has ended its loop; it may still be finishing its refresh.
  if (finished.joinable()) finished.join();
  refresh_webcam(hub);
  std::lock_guard slot(area.slot_mu);
  return area.webcam ? area.webcam->latest_preview() : std::nullopt;
}

json::Value webcam_preview_answer(const std::optional<WebcamPreview>& preview) {
  if (!preview) return json::Value(nullptr);
  json::Value v = json::Value::object();
  v["width"] = preview->width;
  v["height"] = preview->height;
  v["dataUrl"] = "data:image/jpeg;base64," + base::base64_encode(preview->jpeg);
  return v;
}

}  // namespace orvane::recording
