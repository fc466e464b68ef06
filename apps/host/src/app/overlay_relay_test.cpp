#include "app/overlay_relay.hpp"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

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
}

}  // namespace
}  // namespace orvane::app
