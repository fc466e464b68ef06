#include "recording/webcam.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "orvane/base/log.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kWebcamLog = "orvane::recording::camera";
constexpr auto kWebcamPreviewPeriod = std::chrono::milliseconds(200);
constexpr int kWebcamPreviewQuality = 80;

}  // namespace

void Webcam::request_bgra_width(std::uint32_t width) {
  std::lock_guard lock(mu_);
  pending_ = width;
  if (apply_bgra_width(width)) pending_.reset();
}

bool Webcam::bgra_width_pending() const {
  std::lock_guard lock(mu_);
  return pending_.has_value();
}

void Webcam::apply_pending() {
  std::lock_guard lock(mu_);
  if (pending_ && apply_bgra_width(*pending_)) pending_.reset();
}

WebcamFrames::Id WebcamFrames::subscribe(WebcamFrameCallback callback) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  subscribers_.emplace_back(id, std::move(callback));
  return id;
}

void WebcamFrames::unsubscribe(Id id) {
  WebcamFrameCallback removed;  // released after the lock
  std::lock_guard lock(mu_);
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
    if (it->first != id) continue;
    removed = std::move(it->second);
    subscribers_.erase(it);
    return;
  }
}

std::size_t WebcamFrames::subscribers() const {
  std::lock_guard lock(mu_);
  return subscribers_.size();
}

void WebcamFrames::deliver(std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> bgra) {
  std::lock_guard lock(mu_);
  for (auto& [id, callback] : subscribers_)
    if (callback) callback(width, height, bgra);
}

void Webcam::deliver(std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> bgra) {
  frames_->deliver(width, height, bgra);
  std::optional<std::uint32_t> wanted;
  {
    std::lock_guard lock(preview_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!preview_width_ || now - preview_at_ < kWebcamPreviewPeriod) return;
    preview_at_ = now;
    wanted = preview_width_;
  }
  const std::uint32_t w = webcam_negotiated_size(*wanted, std::max(width, height));
  auto picture = encode_webcam_preview(width, height, bgra, w);
  if (!picture) return;
  std::lock_guard lock(preview_mu_);
  preview_ = std::move(picture);
}

void Webcam::set_names(std::optional<std::string> device, std::optional<std::string> opened) {
  device_ = std::move(device);
  opened_ = std::move(opened);
}

void Webcam::set_preview_width(std::optional<std::uint32_t> width) {
  std::lock_guard lock(preview_mu_);
  if (preview_width_ != width) preview_at_ = {};
  preview_width_ = width;
}

std::optional<WebcamPreview> Webcam::latest_preview() const {
  std::lock_guard lock(preview_mu_);
  return preview_;
}

std::uint32_t webcam_branch_side(std::uint32_t request, std::uint32_t floor, std::uint32_t ceiling,
                                 std::optional<std::uint32_t> larger_side) {
  const std::uint64_t r = std::max<std::uint64_t>(request, 1);
  std::uint64_t side = std::min<std::uint64_t>((r + 159) / 160 * 160, 4294967295u);
  side = std::clamp<std::uint64_t>(side, floor, ceiling);
  if (larger_side && *larger_side > 0) {
    side = std::min<std::uint64_t>(side, *larger_side);
    if (side < 3) side = 2;
  }
  return static_cast<std::uint32_t>(side);
}

std::uint32_t webcam_negotiated_size(std::uint32_t wanted,
                                     std::optional<std::uint32_t> larger_side) {
  return webcam_branch_side(wanted, 320, 960, larger_side);
}

std::optional<WebcamPreview> encode_webcam_preview(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> bgra,
                                                   std::uint32_t preview_width) {
  if (width == 0 || height == 0 || preview_width == 0 ||
      bgra.size() < std::size_t(width) * height * 4)
    return std::nullopt;
  const std::uint32_t pw = std::min(preview_width, width);
  const auto ph = static_cast<std::uint32_t>(
      std::max<long>(1, std::lround(static_cast<double>(pw) * height / width)));
  // Each preview pixel averages the box of frame pixels it covers.
  std::vector<std::uint8_t> rgb(std::size_t(pw) * ph * 3);
  for (std::uint32_t y = 0; y < ph; ++y) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t(y) * height / ph);
    const std::uint32_t y1 =
        std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t(y + 1) * height / ph));
    for (std::uint32_t x = 0; x < pw; ++x) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t(x) * width / pw);
      const std::uint32_t x1 =
          std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t(x + 1) * width / pw));
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = bgra.data() + std::size_t(sy) * width * 4;
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          sum[0] += row[sx * 4 + 2];
          sum[1] += row[sx * 4 + 1];
          sum[2] += row[sx * 4];
        }
      }
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      std::uint8_t* out = rgb.data() + (std::size_t(y) * pw + x) * 3;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  auto jpeg = platform::image_file::encode_rgb_jpeg(rgb, pw, ph, kWebcamPreviewQuality);
  if (!jpeg.ok()) {
    log::debug(kWebcamLog, "webcam preview not encoded: {}", jpeg.error_text());
    return std::nullopt;
  }
  return WebcamPreview{std::move(*jpeg), pw, ph};
}

MemoryWebcam::MemoryWebcam(std::optional<std::string> device, std::optional<std::string> opened) {
  set_names(std::move(device), std::move(opened));
}

void MemoryWebcam::frame(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4, shade);
  deliver(width, height, bytes);
}

std::uint32_t bgra_branch_width(std::uint32_t wanted, std::optional<std::uint32_t> larger_side) {
  return webcam_branch_side(wanted, 640, 1920, larger_side);
}

namespace slots {
wiring::Slot<WebcamOpen> open_webcam{"recording.open_webcam"};
}  // namespace slots

Result<std::shared_ptr<Webcam>> open_webcam(const WebcamRequest& request) {
  const auto open = slots::open_webcam.get();
  if (!open) return fail("no webcam pipeline");
  return open(request);
}

}  // namespace orvane::recording
