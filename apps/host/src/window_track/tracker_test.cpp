#include "window_track/tracker.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "orvane/testkit/wait.hpp"
#include "window_track/test_support.hpp"

namespace orvane::window_track {
namespace {

using namespace std::chrono_literals;
using testing::shown_window;
using testkit::wait_for;

// A made-up desktop and a record of what the tracker told the overlays.
struct Desk : testing::DeskWindows {
  double scale = 1.0;
  std::vector<std::string> told;  // "visible:<bool>", "pose:x,y,w,h", "clip:<payload>", "settled"

  void note(std::string s) {
    std::lock_guard lock(mu);
    told.push_back(std::move(s));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return told;
  }
  std::size_t count(std::string_view prefix) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& t : told) n += t.starts_with(prefix) ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard lock(mu);
    told.clear();
  }

  std::shared_ptr<const TrackServices> services() {
    TrackServices s;
    serve_windows(s);
    s.monitor_scale = [this](double, double) -> std::optional<double> {
      std::lock_guard lock(mu);
      return scale;
    };
    s.set_overlay_visibility = [this](const std::string&, bool v) {
      note(std::string("visible:") + (v ? "true" : "false"));
    };
    s.follow_window_pose = [this](const std::string&, const Rect& r) {
      note("pose:" + std::to_string(r.x) + "," + std::to_string(r.y));
    };
    s.emit_to = [this](const std::string& label, std::string_view event, const json::Value& payload) {
      if (label.starts_with("overlay:") && event == "overlay:clip") note("clip:" + payload.dump());
    };
    s.window_settled = [this](const std::string& source) { note("settled:" + source); };
    return std::make_shared<const TrackServices>(std::move(s));
  }
};

// A hook thread that records its orders and answers watches as told.
struct FakeHooks : platform::WindowHookThread {
  std::mutex mu;
  std::vector<platform::HookCommand> got;
  std::optional<bool> answer = true;  // none: never answers
  bool send(platform::HookCommand c) override {
    std::lock_guard lock(mu);
    if (c.kind == platform::HookCommand::Kind::watch && answer) c.reply->set_value(*answer);
    got.push_back(c);
    return true;
  }
  std::uint32_t observed() const override { return 0; }
  std::vector<std::pair<platform::HookCommand::Kind, std::uint64_t>> orders() {
    std::lock_guard lock(mu);
    std::vector<std::pair<platform::HookCommand::Kind, std::uint64_t>> out;
    for (const auto& c : got) out.emplace_back(c.kind, c.token);
    return out;
  }
};

struct TrackerTest : ::testing::Test {
  Desk desk;
  std::shared_ptr<FakeHooks> hooks = std::make_shared<FakeHooks>();
  std::shared_ptr<const TrackServices> services;
  std::unique_ptr<WindowTracker> tracker;
  void SetUp() override {
    desk.set({shown_window(1, {100, 0, 400, 300})});
    services = desk.services();
    tracker = std::make_unique<WindowTracker>([this] { return services; },
                                              [this](platform::HookCallbacks) {
                                                return Result<std::shared_ptr<platform::WindowHookThread>>(
                                                    std::shared_ptr<platform::WindowHookThread>(hooks));
                                              });
  }
};

TEST_F(TrackerTest, FollowsClipsHidesAndSettles) {
  tracker->observe("window:1");
  ASSERT_TRUE(wait_for([&] { return desk.count("settled:window:1") == 1; }, 10s));
  EXPECT_EQ(desk.seen().front(), "visible:true");
  // The tick after a new source also takes it as observed again: one more pose at most.
  EXPECT_GE(desk.count("pose:"), 1u);
  EXPECT_LE(desk.count("pose:"), 2u);
  EXPECT_EQ(desk.count("clip:"), 0u);  // nothing above it: no clip to publish

  // A window above covering its right half, at scale 1.5.
  {
    std::lock_guard lock(desk.mu);
    desk.scale = 1.5;
    desk.windows.insert(desk.windows.begin(), shown_window(2, {300, -10, 600, 400}));
  }
  tracker->notify();
  ASSERT_TRUE(wait_for([&] { return desk.count("clip:") == 1; }, 10s));
  auto clip = tracker->clip("window:1");
  ASSERT_TRUE(clip.has_value());
  ASSERT_EQ(clip->size(), 1u);
  EXPECT_DOUBLE_EQ((*clip)[0].w, 200 / 1.5);
  EXPECT_DOUBLE_EQ((*clip)[0].h, 300 / 1.5);
  EXPECT_EQ(tracker->clip("window:9"), std::nullopt);

  // Moves below half a pixel are not told; half a pixel is.
  desk.clear();
  {
    std::lock_guard lock(desk.mu);
    desk.windows.erase(desk.windows.begin());
    desk.windows[0].x += 0.4;
  }
  tracker->notify();
  ASSERT_TRUE(wait_for([&] { return desk.count("clip:{\"rects\":null}") == 1; }, 10s));
  EXPECT_EQ(tracker->clip("window:1"), std::nullopt);
  EXPECT_EQ(desk.count("pose:"), 0u);
  {
    std::lock_guard lock(desk.mu);
    desk.windows[0].x += 0.1;
  }
  tracker->notify();
  ASSERT_TRUE(wait_for([&] { return desk.count("pose:") == 1; }, 10s));

  // Minimised: hidden once; restored: visible, pose and clip again.
  desk.clear();
  {
    std::lock_guard lock(desk.mu);
    desk.windows[0].visible = false;
  }
  tracker->notify();
  ASSERT_TRUE(wait_for([&] { return desk.count("visible:false") == 1; }, 10s));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(desk.count("visible:false"), 1u);
  {
    std::lock_guard lock(desk.mu);
    desk.windows[0].visible = true;
  }
  tracker->notify();
  ASSERT_TRUE(wait_for([&] { return desk.count("clip:") == 1; }, 10s));
  EXPECT_EQ(desk.count("visible:true"), 1u);
  EXPECT_EQ(desk.count("pose:"), 1u);

  tracker->unobserve();
  EXPECT_EQ(tracker->clip("window:1"), std::nullopt);
}

TEST_F(TrackerTest, HookRequestsAndReleases) {
  auto token = tracker->request_window_hooks("window:1");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(tracker->request_window_hooks("window:-1"), std::nullopt);
  EXPECT_EQ(tracker->request_window_hooks("window:77"), std::nullopt);  // no such window

  // A watch that hooks nothing is released with its own token.
  hooks->answer = false;
  EXPECT_EQ(tracker->request_window_hooks("window:1"), std::nullopt);
  // A watch answered too late is released too, so no hooks stay behind.
  hooks->answer.reset();
  EXPECT_EQ(tracker->request_window_hooks("window:1"), std::nullopt);
  const auto orders = hooks->orders();
  ASSERT_EQ(orders.size(), 5u);
  using K = platform::HookCommand::Kind;
  EXPECT_EQ(orders[0], std::make_pair(K::watch, *token));
  EXPECT_EQ(orders[1].first, K::watch);
  EXPECT_EQ(orders[2], std::make_pair(K::unwatch, orders[1].second));
  EXPECT_EQ(orders[3].first, K::watch);
  EXPECT_EQ(orders[4], std::make_pair(K::unwatch, orders[3].second));
  EXPECT_LT(*token, orders[1].second);
}

}  // namespace
}  // namespace orvane::window_track
