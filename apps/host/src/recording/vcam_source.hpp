// The camera of this computer chosen to stand in as the virtual camera's picture while no
// connected device sends one: kept in the settings row "vcam_source_device" (the empty text
// for none) and announced with "vcam-source:changed" {"deviceId", "feeding", "viewers"}.
//
// The stand-in runs only while a camera is chosen, the camera switch is on, the virtual
// camera's frame section exists, some application watches the virtual camera, no client's
// camera fed it in the last 1500 ms and the webcam overlay does not hold the same camera.
// Two watcher threads (the viewer count every 200 ms, the decision every 400 ms) run while a
// camera is chosen and the switch is on; they are joined, never left behind.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "recording/webcam.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::platform {
class VcamFeed;
}

namespace orvane::recording {

struct VcamSourceState {
  std::optional<std::string> device_id;
  bool feeding = false;
  std::int64_t viewers = 0;  // -1: this computer cannot tell
};
// {"deviceId" (null without one), "feeding", "viewers"}
json::Value to_json(const VcamSourceState& state);

// Opens a camera by its name with the virtual camera's frames.
using VcamWebcamOpener = std::function<Result<std::shared_ptr<Webcam>>(const std::string& name)>;

// The Hub area: the stand-in camera's runtime state.
struct VcamSourceArea {
  using Clock = std::chrono::steady_clock;
  explicit VcamSourceArea(hub::Hub& hub);
  ~VcamSourceArea();
  VcamSourceArea(const VcamSourceArea&) = delete;
  VcamSourceArea& operator=(const VcamSourceArea&) = delete;

  std::shared_ptr<platform::VcamFeed> feed;  // the shared-memory feed by default
  VcamWebcamOpener open;                     // a GStreamer webcam by default

  std::mutex hold_mu;
  std::optional<Clock::time_point> hold;  // no start is tried before it

  std::mutex watchers_mu;
  std::condition_variable watchers_cv;
  bool watchers_running = false;
  bool closing = false;
  std::shared_ptr<std::atomic<bool>> stop;  // the current generation's
  std::vector<std::thread> threads;         // every watcher started, joined when done

  std::mutex slot_mu;  // the stand-in camera
  std::shared_ptr<Webcam> camera;
  std::string camera_name;
  WebcamSubscription subscription;

  std::atomic<std::int64_t> viewers{0};
  // Milliseconds since `started`, plus 1, of the last client-camera frame; 0: never.
  std::atomic<std::uint64_t> client_frame_ms{0};
  Clock::time_point started = Clock::now();
};

// The chosen camera; a stored "Orvane Camera" or empty text reads as none.
std::optional<std::string> vcam_source_device(hub::Hub& hub);
VcamSourceState vcam_source(hub::Hub& hub);
// Whether a stand-in camera runs with its frame feed installed.
bool vcam_source_feeding(hub::Hub& hub);
// Refuses the virtual camera itself; writes the row (a failed write changes nothing and
// announces nothing), clears the retry hold, then re-decides the stand-in camera.
Status set_vcam_source(hub::Hub& hub, const std::optional<std::string>& device_id);
// Re-decides whether the stand-in camera runs; starts the watchers while a camera is chosen
// and the camera switch is on.
void update_vcam_stand_in(hub::Hub& hub);
// A client's camera published a frame into the virtual camera now.
void note_client_camera_frame(hub::Hub& hub);

// One stand-in frame: the camera's BGRA frame scaled into 1280×720 with black borders,
// keeping its aspect.
std::vector<std::uint8_t> letterbox_vcam_frame(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> bgra);
// The camera preview sampled from a frame: every step-th pixel of every step-th row, step =
// width / 480 (at least 1), as RGB; none for a frame too small for its step or with short rows.
struct SampledPreview {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<SampledPreview> sample_vcam_preview(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> bgra);

}  // namespace orvane::recording
