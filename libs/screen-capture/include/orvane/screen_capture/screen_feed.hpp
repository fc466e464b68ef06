// The screen feed: a live GPU texture of one display, captured without the pointer, that
// the pointer surface samples for its effects ("screen behind the pointer"). It needs a
// shared GPU context whose device can take in the capture's textures without a copy
// through the CPU; on a machine without one no feed starts and the pointer surface draws
// without it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/screen_capture/displays.hpp"

namespace orvane::screen_capture {

class ScreenFeed {
 public:
  virtual ~ScreenFeed() = default;
  // The sequence number of the latest frame (1 for the first, then one more for each),
  // or none before the first frame.
  virtual std::optional<std::uint64_t> latest_sequence() = 0;
};

// The display number of a feed's source id: "display:" and a decimal number that fits
// 32 bits, one leading "+" allowed; none for anything else.
std::optional<std::uint32_t> feed_display_number(std::string_view source_id);

// Starts a feed of a display. None, without a log line, when the id names no display
// or there is no GPU context that can share textures with the capture, which is the case
// on this system: the program has no GPU context.
std::unique_ptr<ScreenFeed> start_screen_feed(Displays& displays, std::string_view source_id);

}  // namespace orvane::screen_capture
