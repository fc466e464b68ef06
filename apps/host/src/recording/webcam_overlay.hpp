// The webcam overlay's configuration: its normalisation, its JSON form, and the Hub's stored
// copy in the settings row "webcam_overlay" with its change event "webcam:changed"; the
// overlay's webcam capture, which runs while a recording is armed or running or a page polls
// its preview, and the preview watcher that stops it 0.9 s after the last poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "recording/audio_settings.hpp"
#include "recording/source_facts.hpp"
#include "recording/webcam.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

// Folds "rectangle" and "circle" into "rounded" with their own radius (and the circle's
// aspect 1), replaces non-finite sizes and opacities by their defaults and clamps them
// (0.1 … 0.5, 0.2 … 1.0), keeps an aspect only when finite and above 0, and clamps a finite
// radius into 0 … 0.5 (a non-finite one is dropped). Idempotent.
WebcamOverlayConfig normalize_webcam_overlay(WebcamOverlayConfig config);

// {"enabled", "deviceId" (null without one), "corner", "size", "shape", "opacity", then
// "aspect", "radius" and "surface" when present}.
json::Value to_json(const WebcamOverlayConfig& config);
// An object (keys in any order, others ignored, null read as absent for the optional keys)
// or an array of the values in key order with at least `enabled`. Not normalised.
Result<WebcamOverlayConfig> read_webcam_overlay(const json::Value& v);
// The same from JSON text, refusing a key given twice.
Result<WebcamOverlayConfig> read_webcam_overlay_text(std::string_view text);

// The texts of the corner and the shape, in their order.
std::span<const std::string_view> webcam_corner_texts();
std::span<const std::string_view> webcam_shape_texts();
// A corner or shape under `key`: a string holding one of `allowed`, or an object whose one
// key is such a text with the value null. Errors name the value and the accepted texts.
Result<std::string> read_webcam_variant(std::string_view key, const json::Value& v,
                                        std::span<const std::string_view> allowed);

// A shape straight from JSON text, by the rules above; a key given twice is refused.
Result<std::string> read_webcam_shape_text(std::string_view text);

// An agent's camera request laid over a configuration: its device, corner, shape and size
// where given, switched on, then normalised.
WebcamOverlayConfig merge_agent_webcam_request(WebcamOverlayConfig config,
                                               const AgentWebcamRequest& request);

// Opens a webcam for a camera name (none: the default camera).
using WebcamOpener =
    std::function<Result<std::shared_ptr<Webcam>>(const std::optional<std::string>& device)>;

// The Hub area: the stored, normalised configuration, loaded at start-up switched off; the
// overlay's running webcam; the preview requests and their watcher thread (joined here).
struct WebcamOverlayArea {
  using Clock = std::chrono::steady_clock;
  explicit WebcamOverlayArea(hub::Hub& hub);
  ~WebcamOverlayArea();
  WebcamOverlayArea(const WebcamOverlayArea&) = delete;
  WebcamOverlayArea& operator=(const WebcamOverlayArea&) = delete;

  std::mutex mu;
  WebcamOverlayConfig config;

  std::mutex slot_mu;  // the overlay webcam slot; taken before preview_mu, never after
  std::shared_ptr<Webcam> webcam;
  WebcamOpener open;  // a GStreamer webcam by default

  std::mutex preview_mu;
  std::condition_variable preview_cv;
  std::optional<Clock::time_point> last_request;
  std::optional<std::pair<std::uint32_t, Clock::time_point>> wanted_width;
  bool watcher_running = false;
  bool closing = false;
  std::thread watcher;  // the current or last watcher; under preview_mu
};

// The preview request time and width windows, and the watcher's period.
inline constexpr auto kPreviewHold = std::chrono::milliseconds(900);
inline constexpr auto kPreviewWatchPeriod = std::chrono::milliseconds(300);

// The stored configuration.
WebcamOverlayConfig webcam_overlay(hub::Hub& hub);
// What recordings and pages see: the stored configuration with a running agent recording's
// camera request laid over it.
WebcamOverlayConfig webcam_overlay_effective(hub::Hub& hub);
// Normalises and stores the configuration: the row first, so that a row that cannot be
// written changes nothing and announces nothing; then memory, a running recording's camera
// track, and "webcam:changed".
Status set_webcam_overlay(hub::Hub& hub, const WebcamOverlayConfig& config);
// What a recording reads: the effective configuration and the overlay's running webcam
// capture (none while none runs).
WebcamOverlayState webcam_overlay_state(hub::Hub& hub);
// The overlay's running webcam, if any.
std::shared_ptr<Webcam> webcam_handles(hub::Hub& hub);

// Starts, switches or stops the overlay's webcam for `config`: it runs while the overlay is on
// and a recording runs, a preview was asked for less than 0.9 s ago, or a recording is armed.
// Then the virtual camera's stand-in decides again.
void refresh_webcam_overlay(hub::Hub& hub, const WebcamOverlayConfig& config);
// The same with the effective configuration.
void refresh_webcam(hub::Hub& hub);
// A page's preview poll: notes it (and the width it wants; the largest asked for within
// 0.9 s wins), keeps the watcher running, refreshes the capture, and answers the latest
// preview picture, if any.
std::optional<WebcamPreview> watch_webcam_preview(hub::Hub& hub,
                                                  std::optional<std::uint32_t> want_px);
// The answer of `get_webcam_overlay_preview`: null or {"width", "height", "dataUrl"}.
json::Value webcam_preview_answer(const std::optional<WebcamPreview>& preview);
// The widest display's width in pixels, 1920 when no display is known.
std::uint32_t widest_display_width(hub::Hub& hub);
// `size` × the widest display, rounded, negative as 0 and saturated at the 32-bit range.
std::uint32_t overlay_preview_width(float size, std::uint32_t widest);

}  // namespace orvane::recording
