#include "platform/window_frame/memory/memory_frame_colours.hpp"

#include <string>

namespace orvane::platform::window_frame {

Status MemoryFrameColours::set_attribute(std::uint32_t native_window, FrameAttribute attribute,
                                         Rgb colour) {
  if (!available_) return fail(std::string(kFrameColoursUnavailable));
  std::lock_guard lock(mu_);
  calls_.push_back(Call{native_window, attribute, colour});
  return {};
}

std::vector<MemoryFrameColours::Call> MemoryFrameColours::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::shared_ptr<FrameColours> system_frame_colours() {
  static const auto colours = std::make_shared<MemoryFrameColours>(false);
  return colours;
}

}  // namespace orvane::platform::window_frame
