// The crop surface's pointer follower over the crop windows of a memory shell on two made-up
// displays: the Alt state reaches every crop window, and the window of the display under the
// pointer takes the focus.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture_take/crop_surface.hpp"
#include "hud/crop_window.hpp"
#include "hud/test_support.hpp"
#include "local_input/crop_follow.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/local_input/raw_input.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::capture_take {
namespace {

using namespace std::chrono_literals;

std::string display_id(const char* device_path) {
  return screen_capture::display_source_id(
      screen_capture::display_number_of_device_path(device_path));
}

std::shared_ptr<platform::MemoryScreen> two_displays() {
  auto screen = std::make_shared<platform::MemoryScreen>();
  screen->set_monitors({
      {{11, "DP-1", {0, 0, 1920, 1080}}, {"DP-1", "Left", "DP-1"}, 1.0, {}},
      {{12, "DP-2", {1920, 0, 2560, 1440}}, {"DP-2", "Right", "DP-2"}, 2.0, {}},
  });
  return screen;
}

TEST(CropPointerFollow, SendsAltChangesAndFocusesTheCropWindowUnderThePointer) {
  auto screen = two_displays();
  hud::testing::SurfaceRig rig(
      screen, {{"DP-1", {0, 0}, {1920, 1080}, 1.0}, {"DP-2", {1920, 0}, {2560, 1440}, 2.0}});
  const std::string left = display_id("DP-1"), right = display_id("DP-2");
  auto l = hud::create_crop_window(*rig.host, left, base::RealRect{0, 0, 1920, 1080});
  auto r = hud::create_crop_window(*rig.host, right, base::RealRect{1920, 0, 2560, 1440});
  ASSERT_TRUE(l && r);
  (void)l->show();
  (void)r->show();

  auto input = std::make_shared<platform::MemoryRawInput>();
  input->set_cursor(std::pair{2500, 700});
  auto follow = local_input::start_crop_pointer_follow(
      shell_crop_windows(rig.memory, std::make_shared<screen_capture::Displays>(screen)), input,
      5ms);
  ASSERT_TRUE(follow.running());
  // The follower asks the main thread about the windows: run its work while waiting.
  auto main_loop_until = [&](auto done) {
    return testkit::wait_for(
        [&] {
          rig.memory->run_pending();
          return done();
        },
        10s, 5ms);
  };
  ASSERT_TRUE(main_loop_until([&] { return r->is_focused(); }));
  EXPECT_FALSE(l->is_focused());
  EXPECT_EQ(rig.events_to("crop:" + left, "crop:alt"),
            std::vector<std::string>{R"({"alt":false})"});

  input->set_keyboard_state({0x10, false});  // left Alt held
  ASSERT_TRUE(
      main_loop_until([&] { return rig.events_to("crop:" + right, "crop:alt").size() == 2; }));
  EXPECT_EQ(rig.events_to("crop:" + right, "crop:alt").back(), R"({"alt":true})");

  input->set_cursor(std::pair{100, 50});  // over to the left display
  ASSERT_TRUE(main_loop_until([&] { return l->is_focused(); }));

  local_input::advance_crop_generation();  // capture mode left: the follower ends by itself
  follow.stop();
}

}  // namespace
}  // namespace orvane::capture_take
