#include <sys/mman.h>

#include <mutex>
#include <string>

#include "orvane/base/log.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"
#include "platform/vcam_feed/vcam_sections.hpp"

namespace orvane::platform {

namespace {

constexpr std::string_view kFeedLog = "orvane::camera_ext::vcam_feed::imp";

class ShmViewers final : public VcamViewers {
 public:
  explicit ShmViewers(vcam::Mapping m) : m_(std::move(m)) {}
  std::int64_t count() override { return vcam::count_live_seats(m_.data(), vcam::boot_ms()); }

 private:
  vcam::Mapping m_;
};

class ShmVcamFeed final : public VcamFeed {
 public:
  bool present() override {
    std::lock_guard lock(mu_);
    return ensure();
  }

  // One publish at a time: two publishers of this process (a client's camera and the
  // stand-in hand over with an overlap) would otherwise pick the same slot.
  void publish(std::span<const std::uint8_t> frame) override {
    std::lock_guard lock(mu_);
    if (ensure()) vcam::publish_frame(frames_.data(), frame);
  }

  Result<std::unique_ptr<VcamViewers>> open_viewers() override {
    auto m = open_vcam_section(vcam::viewers_name(), vcam::kViewersBytes);
    if (!m.ok()) return m.error();
    vcam::write_viewers_header(m->data());
    return std::unique_ptr<VcamViewers>(new ShmViewers(std::move(*m)));
  }

 private:
  // Under mu_: creates (or opens) the frame section on first use and writes its header; a
  // failure is final for this feed.
  bool ensure() {
    if (tried_) return static_cast<bool>(frames_);
    tried_ = true;
    auto m = open_vcam_section(vcam::frames_name(), vcam::kFramesBytes);
    if (!m.ok()) {
      log::warn(kFeedLog, "vcam feed: couldn't create the frame section: {}", m.error_text());
      return false;
    }
    frames_ = std::move(*m);
    vcam::write_frames_header(frames_.data());
    return true;
  }

  std::mutex mu_;
  bool tried_ = false;
  vcam::Mapping frames_;
};

class NoVcamFeed final : public VcamFeed {
 public:
  bool present() override { return false; }
  void publish(std::span<const std::uint8_t>) override {}
  Result<std::unique_ptr<VcamViewers>> open_viewers() override {
    return fail("this computer has no virtual camera");
  }
};

}  // namespace

Result<vcam::Mapping> open_vcam_section(const std::string& name, std::size_t size) {
  std::string error;
  auto m = vcam::open_section(name, size, vcam::Access::create, error);
  if (!m) return fail(error);
  return m;
}

void remove_vcam_sections() {
  ::shm_unlink(vcam::frames_name().c_str());
  ::shm_unlink(vcam::viewers_name().c_str());
}

std::shared_ptr<VcamFeed> shm_vcam_feed() {
  return std::make_shared<ShmVcamFeed>();
}

std::shared_ptr<VcamFeed> no_vcam_feed() {
  return std::make_shared<NoVcamFeed>();
}

}  // namespace orvane::platform
