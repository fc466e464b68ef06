#include "platform/vcam_feed/vcam_feed.hpp"

namespace orvane::platform {

class MemoryVcamViewers final : public VcamViewers {
 public:
  explicit MemoryVcamViewers(MemoryVcamFeed& feed) : feed_(feed) {}
  std::int64_t count() override {
    std::lock_guard lock(feed_.mu_);
    return feed_.viewers_.value_or(0);
  }

 private:
  MemoryVcamFeed& feed_;
};

void MemoryVcamFeed::set_present(bool present) {
  std::lock_guard lock(mu_);
  present_ = present;
}

void MemoryVcamFeed::set_viewers(std::optional<std::int64_t> viewers) {
  std::lock_guard lock(mu_);
  viewers_ = viewers;
}

std::uint64_t MemoryVcamFeed::published() const {
  std::lock_guard lock(mu_);
  return published_;
}

bool MemoryVcamFeed::present() {
  std::lock_guard lock(mu_);
  return present_;
}

void MemoryVcamFeed::publish(std::span<const std::uint8_t> bgra) {
  std::lock_guard lock(mu_);
  if (present_ && bgra.size() >= kVcamFrameBytes && bgra.size() % kVcamHeight == 0) ++published_;
}

Result<std::unique_ptr<VcamViewers>> MemoryVcamFeed::open_viewers() {
  std::lock_guard lock(mu_);
  if (!viewers_) return fail("the viewer section is not there");
  return std::unique_ptr<VcamViewers>(new MemoryVcamViewers(*this));
}

}  // namespace orvane::platform
