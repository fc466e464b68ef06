// The program's own scrolling-capture system: frames through the Hub's capture interface,
// the X11 screen for displays and windows, XTest for the wheel, AT-SPI for scroll
// positions and window trees, and the Hub's page events for the guide.
#include <nlohmann/json.hpp>

#include <thread>

#include "capture_shot/frames.hpp"
#include "capture_shot/text_reading.hpp"
#include "capture_shot/visible_windows.hpp"
#include "captures/sources.hpp"
#include "hub/hub.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/scroll_access/scroll_access.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "scroll_shot/scroll_shot.hpp"

namespace orvane::scroll_shot {

namespace {

class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  base::SystemTime wall_now() override { return std::chrono::system_clock::now(); }
};

class HubSurfaces : public ScrollSurfaces {
 public:
  explicit HubSurfaces(std::weak_ptr<hub::Hub> hub) : hub_(std::move(hub)) {}
  void show_outline(const std::string&, const ScrollGuide& guide) override { emit_guide(guide); }
  void emit_guide(const ScrollGuide& guide) override {
    if (auto h = hub_.lock()) h->emit_if_ready("overlay-grid:scroll-guide", to_json(guide));
  }

 private:
  std::weak_ptr<hub::Hub> hub_;
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<ScrollSurfaces> hub_scroll_surfaces(const std::shared_ptr<hub::Hub>& hub) {
  return std::make_shared<HubSurfaces>(hub);
}

namespace {

// Everything but the frames and the surfaces, from this computer's screen.
ScrollSystem desktop_parts() {
  auto engine = screen_capture::system_capture_engine();
  std::shared_ptr<screen_capture::Displays> displays(engine, &engine->displays());
  ScrollSystem sys;
  sys.display_bounds = [displays](std::string_view source) {
    return displays->display_bounds_of_source(source);
  };
  sys.monitor_scale = [displays](double x, double y) { return displays->screen().scale_at(x, y); };
  sys.display_windows =
      [displays](const std::string& source) -> std::optional<std::vector<VisibleWindow>> {
    auto bounds = displays->display_bounds_of_source(source);
    if (!bounds) return std::nullopt;
    auto on = capture_shot::windows_in_rect(*bounds,
                                            capture_shot::visible_window_list(displays->screen()));
    if (on.empty()) return std::nullopt;
    std::vector<VisibleWindow> out;
    for (const auto& w : on) out.push_back({w.id, {w.x, w.y, w.width, w.height}});
    return out;
  };
  sys.window_label = [displays](std::string_view source) {
    return capture_shot::window_source_label(displays->screen(), source);
  };
  sys.pointer_input = [] { return platform::xtest_pointer_input(); };
  sys.scroll_access = platform::atspi_scroll_access(platform::x11_screen_system());
  sys.read_viewport = [displays](const std::string& source, std::uint32_t w,
                                 std::uint32_t h) -> std::optional<json::Value> {
    capture_shot::WindowReading reading{displays, platform::ax::atspi_ax_tree_reader(), nullptr};
    auto handle = capture_shot::spawn_capture_ax_reader(reading, source, w, h);
    if (!handle) return std::nullopt;
    auto read = handle->wait();
    if (!read.ok()) return std::nullopt;
    return capture_shot::to_json(*read);
  };
  sys.clock = system_clock();
  return sys;
}

// A run looks at its area several times a second: its frames are composed from the other
// windows' own contents, so that the controls HUD, the outline and our other surfaces are
// left out of them without being hidden and shown again at every look (hiding stays the
// way where the screen cannot compose).
screen_capture::CaptureOptions frame_options() {
  screen_capture::CaptureOptions options;
  options.fps = 30;
  options.cursor = false;
  options.compose = true;
  return options;
}

}  // namespace

ScrollSystem system_scroll_system(const std::shared_ptr<hub::Hub>& hub) {
  ScrollSystem sys = desktop_parts();
  std::weak_ptr<hub::Hub> weak = hub;
  sys.grab = [weak](const std::string& source) -> Result<screen_capture::ScreenFrame> {
    auto h = weak.lock();
    if (!h) return fail("the program is shutting down");
    return capture_shot::grab_frame(*h, source, frame_options());
  };
  sys.surfaces = hub_scroll_surfaces(hub);
  return sys;
}

ScrollSystem desktop_scroll_system(std::shared_ptr<screen_capture::CaptureBackend> backend,
                                   std::shared_ptr<ScrollSurfaces> surfaces) {
  ScrollSystem sys = desktop_parts();
  sys.grab = [backend](const std::string& source) -> Result<screen_capture::ScreenFrame> {
    return capture_shot::grab_frame(*backend, source, frame_options());
  };
  sys.surfaces = surfaces ? std::move(surfaces) : std::make_shared<ScrollSurfaces>();
  return sys;
}

}  // namespace orvane::scroll_shot
