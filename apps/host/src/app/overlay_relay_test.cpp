#include "app/overlay_relay.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"

namespace orvane::app {
namespace overlay_relay_tests {

using namespace std::chrono_literals;
using Clock = OverlayRelay::Clock;

TEST(OverlayRelay, HandsOnMarksAtMostEvery250Ms) {
  const Clock::time_point t0{std::chrono::hours(1)};
  OverlayRelay relay;
  EXPECT_TRUE(relay.take_due(t0).empty()) << "nothing pending";

  relay.tracked_window("window:2");
  relay.tracked_window("display:1");
  relay.arrangement(std::vector<std::string>{"window:9", "3"});
  EXPECT_EQ(relay.take_due(t0),
            (std::vector<StaleMark>{{"display:1", std::nullopt},
                                    {"window:2", std::nullopt},
                                    {std::nullopt, std::vector<std::uint32_t>{3, 9}}}));

  // Ten arrangements soon after: one hand-on 250 ms after the last, with the union.
  for (int i = 0; i < 10; ++i) {
    relay.arrangement(std::vector<std::string>{"window:" + std::to_string(10 - i % 3), "junk"});
  }
  relay.arrangement(std::vector<std::string>{});
  EXPECT_TRUE(relay.take_due(t0 + 100ms).empty());
  EXPECT_TRUE(relay.take_due(t0 + 249ms).empty());
  EXPECT_EQ(relay.take_due(t0 + 250ms),
            (std::vector<StaleMark>{{std::nullopt, std::vector<std::uint32_t>{8, 9, 10}}}));

  // Every window, or a receiver that fell behind: one mark for every source only.
  relay.arrangement(std::nullopt);
  relay.tracked_window("window:2");
  EXPECT_EQ(relay.take_due(t0 + 600ms), (std::vector<StaleMark>{StaleMark{}}));
  relay.lagged();
  EXPECT_EQ(relay.take_due(t0 + 900ms), (std::vector<StaleMark>{StaleMark{}}));
  EXPECT_FALSE(relay.pending());
  EXPECT_EQ(relay.due_at(t0 + 900ms), std::nullopt);
  relay.tracked_window("window:4");
  EXPECT_EQ(relay.due_at(t0 + 1000ms), t0 + 1150ms);
  EXPECT_EQ(relay.due_at(t0 + 1200ms), t0 + 1200ms);
}

// The relay on a Hub: a send is handed on at once, and what the spacing held back follows
// by itself once the spacing is over, with nothing more sent.
TEST(OverlayRelay, HandsOnWhatIsSentAndWhatTheSpacingHeldBack) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<StaleMark, Clock::time_point>> marks;
  auto relay = start_overlay_relay(hub, [&](const StaleMark& m) {
    std::lock_guard lock(mu);
    marks.emplace_back(m, Clock::now());
    cv.notify_all();
  });
  auto wait_for_marks = [&](std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return marks.size() >= n; });
  };
  const auto sent = Clock::now();
  hub->channels().tracked_window.send("window:7");
  ASSERT_TRUE(wait_for_marks(1));
  hub->channels().arrangement.send(std::vector<std::string>{"window:12"});
  hub->channels().arrangement.send(std::vector<std::string>{"13"});
  ASSERT_TRUE(wait_for_marks(2));
  std::lock_guard lock(mu);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].first, (StaleMark{"window:7", std::nullopt}));
  EXPECT_LT(marks[0].second - sent, 1s);
  EXPECT_EQ(marks[1].first, (StaleMark{std::nullopt, std::vector<std::uint32_t>{12, 13}}));
  EXPECT_GE(marks[1].second - marks[0].second, OverlayRelay::kSpacing);
}

}  // namespace overlay_relay_tests
}  // namespace orvane::app
