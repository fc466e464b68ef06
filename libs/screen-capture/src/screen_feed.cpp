#include "orvane/screen_capture/screen_feed.hpp"

#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::screen_capture {

std::optional<std::uint32_t> feed_display_number(std::string_view source_id) {
  return parse_display_id(source_id);
}

std::unique_ptr<ScreenFeed> start_screen_feed(Displays& displays, std::string_view source_id) {
  auto number = feed_display_number(source_id);
  if (!number) return nullptr;
  if (!displays.monitor_of_display(*number)) return nullptr;
  // No shared GPU context exists here, so there is nothing to feed; the pointer
  // surface takes its path without the screen behind the pointer.
  return nullptr;
}

}  // namespace orvane::screen_capture
