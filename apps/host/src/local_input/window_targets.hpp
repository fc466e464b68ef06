// Where injected input goes on this desktop: the rectangles of display and window
// sources, whether a window's app is in front, the check that a click at a point would
// land in the source's window, and keys and characters for a window that is behind
// others, sent to that window or put into its focused editable element.
#pragma once

#include <memory>

#include "local_input/injector.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/local_input/window_delivery.hpp"

namespace orvane::local_input {

inline constexpr std::string_view kNotAWindowSource = "not a window source";
inline constexpr std::string_view kAnotherAppInFront = "another app is in front";
inline constexpr std::string_view kNothingTakesClick = "nothing takes a click at that point";
inline constexpr std::string_view kAnotherWindowOver = "another window is over that point";

class DesktopTargets : public InjectionTargets {
 public:
  DesktopTargets(std::shared_ptr<screen_capture::Displays> displays,
                 std::shared_ptr<platform::WindowDelivery> delivery);

  std::optional<base::RealRect> display_rect(std::string_view source) override;
  std::optional<Window> window_rect(std::string_view source) override;
  bool in_front(std::string_view source) override;
  std::optional<std::string_view> check_click_target(std::string_view source, double x,
                                                     double y) override;
  bool has_focus_target(std::string_view source) override;
  bool post_key(std::string_view source, std::uint32_t keysym) override;
  bool post_character(std::string_view source, char32_t c) override;

 private:
  std::optional<std::uint32_t> live_window(std::string_view source);

  std::shared_ptr<screen_capture::Displays> displays_;
  std::shared_ptr<platform::WindowDelivery> delivery_;
};

}  // namespace orvane::local_input
