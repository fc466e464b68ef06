// Frame colours in memory: by default "not available on this system", as on X11.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/window_frame/window_frame.hpp"

namespace orvane::platform::window_frame {

inline constexpr std::string_view kFrameColoursUnavailable =
    "window frame colours are not available on this system";

class MemoryFrameColours final : public FrameColours {
 public:
  // Unavailable: every call fails with kFrameColoursUnavailable. Available: calls are kept.
  explicit MemoryFrameColours(bool available = false) : available_(available) {}

  Status set_attribute(std::uint32_t native_window, FrameAttribute attribute, Rgb colour) override;

  struct Call {
    std::uint32_t window = 0;
    FrameAttribute attribute = FrameAttribute::border;
    Rgb colour;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls() const;

 private:
  const bool available_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

// The frame colours of this system.
std::shared_ptr<FrameColours> system_frame_colours();

}  // namespace orvane::platform::window_frame
