#include "local_input/window_targets.hpp"

#include <cmath>
#include <limits>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::local_input {
namespace {

constexpr std::string_view kWindowTargetsLog = "orvane::input";

// Truncated toward zero, saturating; NaN gives 0.
std::int32_t truncate_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(t);
}

}  // namespace

DesktopTargets::DesktopTargets(std::shared_ptr<screen_capture::Displays> displays,
                               std::shared_ptr<platform::WindowDelivery> delivery)
    : displays_(std::move(displays)), delivery_(std::move(delivery)) {}

std::optional<std::uint32_t> DesktopTargets::live_window(std::string_view source) {
  auto id = screen_capture::parse_window_id(source);
  if (!id || !delivery_ || !delivery_->window_exists(*id)) return std::nullopt;
  return id;
}

std::optional<base::RealRect> DesktopTargets::display_rect(std::string_view source) {
  if (!displays_) return std::nullopt;
  return displays_->display_bounds_of_source(source);
}

std::optional<InjectionTargets::Window> DesktopTargets::window_rect(std::string_view source) {
  if (!displays_) return std::nullopt;
  auto g = displays_->window_bounds_of_source(source);
  if (!g) return std::nullopt;
  return Window{g->rect, g->process_id};
}

bool DesktopTargets::in_front(std::string_view source) {
  if (!delivery_) return false;
  auto active = delivery_->active_window();
  if (!active) return false;
  const std::uint32_t front = delivery_->window_process(*active);
  if (front == 0) return false;
  auto window = live_window(source);
  return window && delivery_->window_process(*window) == front;
}

std::optional<std::string_view> DesktopTargets::check_click_target(std::string_view source,
                                                                   double x, double y) {
  auto window = live_window(source);
  if (!window) return kNotAWindowSource;
  if (!in_front(source)) return kAnotherAppInFront;
  auto at = delivery_->top_level_at(truncate_pixel(x), truncate_pixel(y));
  if (!at) return kNothingTakesClick;
  if (delivery_->top_level_of(*window) != at) return kAnotherWindowOver;
  return std::nullopt;
}

bool DesktopTargets::has_focus_target(std::string_view source) {
  auto window = live_window(source);
  return window && delivery_->focus_of(*window) != platform::WindowFocus::none;
}

bool DesktopTargets::post_key(std::string_view source, std::uint32_t keysym) {
  auto window = live_window(source);
  if (!window) return false;
  auto sent = delivery_->send_key(*window, keysym);
  if (!sent.ok()) log::debug(kWindowTargetsLog, "posting a key failed: {}", sent.error().text());
  return sent.ok();
}

bool DesktopTargets::post_character(std::string_view source, char32_t c) {
  auto window = live_window(source);
  if (!window) return false;
  auto put = delivery_->insert_text(*window, base::utf8_of(c));
  if (put.ok()) return true;
  if (!put.error().is(ErrorKind::not_found)) {
    log::debug(kWindowTargetsLog, "posting a character failed: {}", put.error().text());
    return false;
  }
  // No editable element: the window takes the character as a key of its own.
  auto sent = delivery_->send_key(*window, platform::keysym_of_char(c));
  if (!sent.ok()) {
    log::debug(kWindowTargetsLog, "posting a character failed: {}", sent.error().text());
  }
  return sent.ok();
}

}  // namespace orvane::local_input
