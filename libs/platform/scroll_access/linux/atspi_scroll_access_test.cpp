// Scroll positions through AT-SPI and wheel turns through XTest, against a real GTK window
// with a scrolled area on the test display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "platform/scroll_access/linux/scroll_test_window.hpp"
#include "platform/scroll_access/scroll_access.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Asks until `get` gives an answer that satisfies `want`, for at most ten seconds.
template <class Get, class Want>
auto wait_for(Get get, Want want) {
  auto last = get();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!want(last) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    last = get();
  }
  return last;
}

TEST(AtspiScrollAccessTest, ReadsAndSetsTheScrollPositionOfAGtkScrolledArea) {
  testing::ScrollWindow window(ORVANE_SCROLL_TEST_WINDOW, false, 400, 300, 1500);
  ASSERT_TRUE(window.ready());
  const auto ready = *window.ready();
  auto access = atspi_scroll_access(x11_screen_system());

  // The scrolled window is the only child of the window.
  auto element =
      wait_for([&] { return access->resolve(ready.window, "0", ScrollAxis::vertical); },
               [](const auto& e) { return e.has_value(); });
  ASSERT_TRUE(element) << "the window's scrolled area never showed on the accessibility bus";
  EXPECT_EQ(element->role, "AXScrollArea");
  EXPECT_LE(element->rect.x, ready.view.x);
  EXPECT_LE(element->rect.y, ready.view.y);
  EXPECT_GE(element->rect.x + element->rect.width, ready.view.x + ready.view.width);
  EXPECT_GE(element->rect.y + element->rect.height, ready.view.y + ready.view.height);
  ASSERT_TRUE(element->position);
  EXPECT_DOUBLE_EQ(*element->position, 0.0);
  // It does not scroll sideways; unknown paths name nothing.
  EXPECT_FALSE(access->resolve(ready.window, "0", ScrollAxis::horizontal)->position);
  EXPECT_FALSE(access->resolve(ready.window, "7", ScrollAxis::vertical));
  EXPECT_FALSE(access->resolve(ready.window, "1", ScrollAxis::vertical));

  ASSERT_TRUE(access->set_position(ready.window, "0", 0.5, ScrollAxis::vertical));
  auto at =
      wait_for([&] { return window.where(); }, [](const auto& a) { return a && a->value > 0; });
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->value, 0.5 * (at->upper - at->page), 1.0);
  EXPECT_NEAR(*access->resolve(ready.window, "0", ScrollAxis::vertical)->position, 0.5, 0.01);
  const double cx = ready.view.x + ready.view.width / 2.0;
  const double cy = ready.view.y + ready.view.height / 2.0;
  auto under = access->position_at(cx, cy, ScrollAxis::vertical);
  ASSERT_TRUE(under);
  EXPECT_NEAR(*under, 0.5, 0.01);
  EXPECT_FALSE(access->position_at(cx, cy, ScrollAxis::horizontal));

  // The end of the range shows the last page.
  ASSERT_TRUE(access->set_position(ready.window, "0", 1.0, ScrollAxis::vertical));
  at = wait_for([&] { return window.where(); },
                [](const auto& a) { return a && a->value + a->page >= a->upper - 0.5; });
  EXPECT_NEAR(at->value + at->page, at->upper, 0.5);
  EXPECT_FALSE(access->set_position(ready.window, "0", 0.5, ScrollAxis::horizontal));
}

TEST(XTestPointerInputTest, MovesThePointerAndTurnsTheWheelOfAGtkWindow) {
  testing::ScrollWindow window(ORVANE_SCROLL_TEST_WINDOW, false, 400, 300, 3000);
  ASSERT_TRUE(window.ready());
  const auto view = window.ready()->view;
  auto input = xtest_pointer_input();
  ASSERT_TRUE(input.ok()) << input.error_text();
  const PointerPoint centre{view.x + view.width / 2, view.y + view.height / 2};
  ASSERT_TRUE((*input)->move_pointer(centre).ok());
  EXPECT_EQ(*(*input)->pointer_position(), centre);

  ASSERT_TRUE((*input)->turn_wheel(2, false).ok());
  auto down =
      wait_for([&] { return window.where(); }, [](const auto& a) { return a && a->value > 0; });
  ASSERT_TRUE(down && down->value > 0) << "the wheel did not scroll the window";
  // Give the window time to take any further notch, then turn back by as much.
  ASSERT_TRUE((*input)->turn_wheel(-2, false).ok());
  auto back =
      wait_for([&] { return window.where(); }, [](const auto& a) { return a && a->value == 0; });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, 0);
  // Sideways turns leave a window that only scrolls down alone.
  ASSERT_TRUE((*input)->turn_wheel(1, true).ok());
  EXPECT_EQ(window.where()->value, 0);
}

}  // namespace
}  // namespace orvane::platform
