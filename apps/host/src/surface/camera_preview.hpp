// The latest camera preview picture of a connected client, as its inbound camera branch
// delivers it through the application sink "camsink" (small JPEG pictures). Kept in the
// Hub (`hub.area<CameraPreview>()`) only while the client may send its camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::platform {
struct SinkSample;
}

namespace orvane::surface {

inline constexpr const char* kCameraSinkName = "camsink";

struct CameraPreviewPicture {
  std::vector<std::uint8_t> bytes;
  std::chrono::steady_clock::time_point arrived;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class CameraPreview {
 public:
  using Clock = std::chrono::steady_clock;
  void set(std::optional<CameraPreviewPicture> picture);
  std::optional<CameraPreviewPicture> latest() const;

  // Notes a page's request for the preview at `now`.
  void note_request(Clock::time_point now);
  // Whether a page asked for the preview less than 2 s before `now`: the producers
  // deliver pictures only then.
  bool wanted(Clock::time_point now) const;
  // The answer of `get_camera_preview`: the request is noted, then null, or
  // {"width", "height", "dataUrl"} of a picture that arrived less than 2 whole seconds
  // before `now` ("data:image/jpeg;base64," and the bytes in standard Base64).
  json::Value preview_answer(Clock::time_point now);

 private:
  mutable std::mutex mu_;
  std::optional<CameraPreviewPicture> picture_;
  mutable std::mutex request_mu_;
  std::optional<Clock::time_point> requested_;
};

// The sink's step for one sample: stores it while `permitted` says the client may send
// its camera, clears the store when not; a sample without readable bytes stores nothing.
void on_camera_preview_sample(CameraPreview& store, const std::function<bool()>& permitted,
                              platform::SinkSample sample);

}  // namespace orvane::surface
