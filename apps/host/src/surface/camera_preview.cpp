#include "surface/camera_preview.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/base/encoding.hpp"
#include "platform/media_sink/media_sink.hpp"

namespace orvane::surface {

void CameraPreview::set(std::optional<CameraPreviewPicture> picture) {
  std::lock_guard lock(mu_);
  picture_ = std::move(picture);
}

std::optional<CameraPreviewPicture> CameraPreview::latest() const {
  std::lock_guard lock(mu_);
  return picture_;
}

void CameraPreview::note_request(Clock::time_point now) {
  std::lock_guard lock(request_mu_);
  requested_ = now;
}

bool CameraPreview::wanted(Clock::time_point now) const {
  std::lock_guard lock(request_mu_);
  return requested_ && now - *requested_ < std::chrono::seconds(2);
}

json::Value CameraPreview::preview_answer(Clock::time_point now) {
  note_request(now);
  auto picture = latest();
  if (!picture || now - picture->arrived >= std::chrono::seconds(2)) return json::Value(nullptr);
  json::Value out = json::Value::object();
  out["width"] = static_cast<std::uint32_t>(std::max(picture->width, 0));
  out["height"] = static_cast<std::uint32_t>(std::max(picture->height, 0));
  out["dataUrl"] = "data:image/jpeg;base64," + base::base64_encode(picture->bytes);
  return out;
}

void on_camera_preview_sample(CameraPreview& store, const std::function<bool()>& permitted,
                              platform::SinkSample sample) {
  if (!permitted || !permitted()) {
    store.set(std::nullopt);
    return;
  }
  if (!sample.bytes) return;
  store.set(CameraPreviewPicture{std::move(*sample.bytes), std::chrono::steady_clock::now(),
                                 sample.width, sample.height});
}

}  // namespace orvane::surface
