#include "surface/camera_preview.hpp"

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
