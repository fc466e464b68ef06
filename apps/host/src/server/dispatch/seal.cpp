#include "server/dispatch/seal.hpp"

namespace orvane::dispatch {

namespace {

class SlotFrames final : public session::FrameSeal {
 public:
  explicit SlotFrames(std::shared_ptr<SealSlot> slot) : slot_(std::move(slot)) {}
  std::optional<std::string> seal(std::uint8_t kind, std::string_view bytes) override {
    return slot_->seal(kind, bytes);
  }
  std::optional<std::pair<std::uint8_t, std::string>> open(std::string_view frame) override {
    return slot_->open(frame);
  }

 private:
  std::shared_ptr<SealSlot> slot_;
};

}  // namespace

std::shared_ptr<session::FrameSeal> lane_frames(std::shared_ptr<SealSlot> slot) {
  return std::make_shared<SlotFrames>(std::move(slot));
}

}  // namespace orvane::dispatch
