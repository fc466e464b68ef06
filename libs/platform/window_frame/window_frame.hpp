// Colours of the frame the system draws around a window (title bar, border, title text).
//
// X11 window managers draw frames in their own theme and take no colours from the program,
// so this system has only the memory implementation (memory/), which answers that frame
// colours are not available here (or, made available for tests, records what it is told).
#pragma once

#include <cstdint>

#include "orvane/base/result.hpp"

namespace orvane::platform::window_frame {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  // 0x00BBGGRR, the form window managers that take frame colours use.
  std::uint32_t colorref() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16;
  }
  bool operator==(const Rgb&) const = default;
};

enum class FrameAttribute : std::uint8_t { border, caption, text };

class FrameColours {
 public:
  virtual ~FrameColours() = default;
  // Colours one part of the frame of a top-level window (its native id).
  virtual Status set_attribute(std::uint32_t native_window, FrameAttribute attribute,
                               Rgb colour) = 0;
};

}  // namespace orvane::platform::window_frame
