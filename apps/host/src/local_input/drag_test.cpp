// The drag proxy's opening, press and closing over a stand-in window.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "local_input/drag.hpp"

namespace orvane::local_input {
namespace {

struct FakeProxy {
  std::atomic<bool> land{true};
  std::atomic<bool> refuse{false};
  std::atomic<bool> fail_up{false};
  std::mutex mu;
  std::condition_variable ended;
  int running = 0;
  std::function<bool()> pressed;
  std::function<bool()> held_start;
  std::atomic<bool> button_held{false};
  std::atomic<int> presses{0};

  // A proxy's thread ends by itself after it was called off: the stand-in outlives its runs.
  ~FakeProxy() {
    std::unique_lock lock(mu);
    ended.wait(lock, [&] { return running == 0; });
  }

  DragProxySystem system() {
    DragProxySystem sys;
    sys.run = [this](const platform::DragProxyHooks& hooks) -> Result<platform::DragProxyEnd> {
      if (fail_up) return fail("the proxy window would not go up");
      {
        std::lock_guard lock(mu);
        ++running;
        pressed = hooks.pressed;
        held_start = hooks.held_start;
      }
      hooks.up(7);
      while (!hooks.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard lock(mu);
      pressed = nullptr;
      held_start = nullptr;
      --running;
      ended.notify_all();
      return platform::DragProxyEnd{};
    };
    sys.press = [this](double, double) -> Status {
      if (refuse) return fail("refused");
      ++presses;
      std::lock_guard lock(mu);
      if (land && pressed) pressed();
      return {};
    };
    sys.button_held = [this] { return button_held.load(); };
    return sys;
  }
  bool told_to_start_held() {
    std::lock_guard lock(mu);
    return held_start && held_start();
  }
};

const std::vector<OfferedBlob> kBlobs = {{std::string(64, 'c'), 1, "a.txt", "text/plain"}};

TEST(DragProxyTest, PressesLandOnceAndClosingCallsTheProxyOff) {
  FakeProxy fake;
  EXPECT_EQ(open_drag_proxy({}, nullptr, nullptr, "/nonexistent", fake.system()), "nothing to drag");
  ASSERT_EQ(open_drag_proxy(kBlobs, nullptr, nullptr, "/nonexistent", fake.system()), std::nullopt);
  EXPECT_EQ(press_into_drag_proxy(std::nan(""), 1), "the returning drag has no valid position");
  EXPECT_TRUE(drag_proxy_is_open());
  EXPECT_EQ(press_into_drag_proxy(10, 10), std::nullopt);
  EXPECT_EQ(press_into_drag_proxy(10, 10), std::nullopt);  // its press had landed
  close_drag_proxy();
  EXPECT_FALSE(drag_proxy_is_open());
  EXPECT_EQ(press_into_drag_proxy(10, 10), "there is no drag proxy to resume");

  // A press that never lands: closing the proxy ends the wait.
  fake.land = false;
  ASSERT_EQ(open_drag_proxy(kBlobs, nullptr, nullptr, "/nonexistent", fake.system()), std::nullopt);
  std::thread closer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close_drag_proxy();
  });
  EXPECT_EQ(press_into_drag_proxy(10, 10), "the drag proxy was cancelled before its press");
  closer.join();
}

// A drag brought home with the hand's button still down here: no second press (the window
// server would not take it); the proxy is told to start from the held button.
TEST(DragProxyTest, AButtonTheHandHoldsStartsTheDragWithoutAPress) {
  FakeProxy fake;
  fake.button_held = true;
  ASSERT_EQ(open_drag_proxy(kBlobs, nullptr, nullptr, "/nonexistent", fake.system()), std::nullopt);
  EXPECT_FALSE(fake.told_to_start_held());
  EXPECT_EQ(press_into_drag_proxy(10, 10), std::nullopt);
  EXPECT_EQ(fake.presses.load(), 0);
  EXPECT_TRUE(fake.told_to_start_held());
  close_drag_proxy();
}

TEST(DragProxyTest, FailuresAreTheirTexts) {
  FakeProxy fake;
  fake.fail_up = true;
  EXPECT_EQ(open_drag_proxy(kBlobs, nullptr, nullptr, "/nonexistent", fake.system()),
            "the proxy window would not go up");
  EXPECT_FALSE(drag_proxy_is_open());
  fake.fail_up = false;
  fake.refuse = true;
  ASSERT_EQ(open_drag_proxy(kBlobs, nullptr, nullptr, "/nonexistent", fake.system()), std::nullopt);
  EXPECT_EQ(press_into_drag_proxy(10, 10), "the returning drag's press was refused");
  EXPECT_FALSE(drag_proxy_is_open());
}

}  // namespace
}  // namespace orvane::local_input
