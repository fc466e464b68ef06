// Delivery to windows over a made-up desktop: the click target check and keys and
// characters for a window behind another.
#include <gtest/gtest.h>

#include "local_input/window_targets.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::local_input {
namespace {

using platform::MemoryWindowDelivery;
using platform::WindowFocus;

struct Desk {
  std::shared_ptr<platform::MemoryScreen> screen = platform::MemoryScreen::with_display(1920, 1080);
  std::shared_ptr<MemoryWindowDelivery> delivery = std::make_shared<MemoryWindowDelivery>();
  std::shared_ptr<DesktopTargets> targets;
  std::shared_ptr<platform::MemoryPointerInput> input =
      std::make_shared<platform::MemoryPointerInput>();
  InjectionSystem sys;
  InjectorState st;

  // Window 20 (process 200) lies over the lower right part of window 10 (process 100).
  explicit Desk(WindowFocus focus_of_10 = WindowFocus::element) {
    auto window = [](std::uint32_t id, std::uint32_t pid, base::IntRect r) {
      platform::MemoryScreen::Window w;
      w.info.id = id;
      w.info.process_id = pid;
      w.info.rect = r;
      w.info.viewable = true;
      return w;
    };
    screen->set_windows({window(20, 200, {400, 300, 800, 600}), window(10, 100, {0, 0, 800, 600})});
    delivery->set_windows({{20, 200, {400, 300, 800, 600}, true, WindowFocus::element},
                           {10, 100, {0, 0, 800, 600}, true, focus_of_10}});
    delivery->set_active(20);
    targets = std::make_shared<DesktopTargets>(
        std::make_shared<screen_capture::Displays>(screen), delivery);
    sys.targets = targets;
    sys.open_synthesis = [this]() -> Result<std::shared_ptr<platform::PointerInput>> {
      return std::shared_ptr<platform::PointerInput>(input);
    };
  }
  KeyOutcome key(std::string name, bool ctrl = false, bool shift = false) {
    return perform_request(sys, st,
                           request::Key{std::move(name), ctrl, shift, false, false, "window:10"})
        .value_or(255);
  }
};

TEST(WindowTargets, ClickTargetCheck) {
  Desk d;
  struct Case {
    std::string source;
    std::uint32_t active;
    double x, y;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {"display:1", 10, 100, 100, kNotAWindowSource},
      {"window:99", 10, 100, 100, kNotAWindowSource},
      {"window:10", 20, 100, 100, kAnotherAppInFront},
      {"window:10", 10, 100.9, 100.9, std::nullopt},
      {"window:10", 10, 500, 400, kAnotherWindowOver},
      {"window:10", 10, 1500.5, 1000, kNothingTakesClick},
      {"window:20", 20, 500, 400, std::nullopt},
  };
  for (const auto& c : cases) {
    d.delivery->set_active(c.active);
    EXPECT_EQ(d.targets->check_click_target(c.source, c.x, c.y), c.refusal)
        << c.source << " at " << c.x << "," << c.y;
  }
  // Any window of the same process in front counts.
  auto windows = std::vector<MemoryWindowDelivery::Window>{
      {30, 100, {1500, 900, 10, 10}, true, WindowFocus::window},
      {20, 200, {400, 300, 800, 600}, true, WindowFocus::element},
      {10, 100, {0, 0, 800, 600}, true, WindowFocus::element}};
  d.delivery->set_windows(windows);
  d.delivery->set_active(30);
  EXPECT_TRUE(d.targets->in_front("window:10"));
  EXPECT_EQ(d.targets->check_click_target("window:10", 10, 10), std::nullopt);
}

TEST(WindowTargets, KeysAndTextForAWindowBehindAnother) {
  Desk d;
  EXPECT_EQ(d.key("Enter", /*ctrl=*/true), 1);
  EXPECT_EQ(d.key("Tab", false, /*shift=*/true), 2);
  EXPECT_EQ(d.key("a", false, true), 0);
  EXPECT_EQ(d.key("Enter"), 0);
  perform_request(d.sys, d.st, request::Text{"h\xF0\x9F\x98\x80", "window:10"});
  EXPECT_EQ(d.delivery->sent(),
            (std::vector<std::string>{"text 10 a", "key 10 0xff0d", "text 10 h",
                                      "text 10 \xF0\x9F\x98\x80"}));
  EXPECT_TRUE(d.input->actions().empty());  // nothing went through synthesis
}

TEST(WindowTargets, FocusOfTheWindowDecides) {
  // No editable element: characters are sent as keys to the window itself.
  Desk plain(WindowFocus::window);
  EXPECT_EQ(plain.key("x"), 0);
  EXPECT_EQ(plain.delivery->sent(), (std::vector<std::string>{"key 10 0x78"}));
  // Some control would take the key, but which is unknown.
  Desk unknown(WindowFocus::none);
  EXPECT_EQ(unknown.key("x"), 3);
  perform_request(unknown.sys, unknown.st, request::Text{"y", "window:10"});
  EXPECT_TRUE(unknown.delivery->sent().empty());
  // A window whose app is in front gets synthesised input.
  unknown.delivery->set_active(10);
  EXPECT_EQ(unknown.key("x"), 0);
  EXPECT_FALSE(unknown.input->actions().empty());
}

}  // namespace
}  // namespace orvane::local_input
