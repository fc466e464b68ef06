#include "webrtc/feed_rules.hpp"

#include <gtest/gtest.h>

namespace orvane::webrtc {
namespace {

using std::chrono::milliseconds;

TEST(FeedRules, GateAndKeepalive) {
  EXPECT_EQ(gate_interval_ms(0), 1000u);
  EXPECT_EQ(gate_interval_ms(1), 100u);
  EXPECT_EQ(gate_interval_ms(2), 0u);
  struct GateCase {
    std::uint32_t interval;
    std::optional<milliseconds> since;
    GateDecision want;
  };
  for (const auto& c :
       std::initializer_list<GateCase>{{1000, std::nullopt, GateDecision::push},
                                       {1000, milliseconds(999), GateDecision::hold},
                                       {1000, milliseconds(1000), GateDecision::push},
                                       {100, milliseconds(50), GateDecision::hold},
                                       {0, milliseconds(0), GateDecision::push}})
    EXPECT_EQ(admit_frame(c.interval, c.since), c.want);
  struct KeepCase {
    std::uint32_t interval;
    milliseconds since;
    bool held;
    KeepaliveChoice want;
    bool flush_owed = false;
    int refreshes = 0;
  };
  for (const auto& c : std::initializer_list<KeepCase>{
           {0, milliseconds(499), false, KeepaliveChoice::nothing},
           {0, milliseconds(500), false, KeepaliveChoice::last_frame},
           {1000, milliseconds(999), true, KeepaliveChoice::nothing},
           {1000, milliseconds(1000), true, KeepaliveChoice::held_frame},
           {1000, milliseconds(1000), false, KeepaliveChoice::last_frame},
           {100, milliseconds(200), true, KeepaliveChoice::held_frame},
           {100, milliseconds(200), false, KeepaliveChoice::nothing},
           // A picture an encoder pacing by time holds goes in again 50 ms after it, once;
           // a paced viewer's kept frame and the refresh come first.
           {0, milliseconds(49), false, KeepaliveChoice::nothing, true},
           {0, milliseconds(50), false, KeepaliveChoice::flush, true},
           {0, milliseconds(50), false, KeepaliveChoice::nothing, false},
           {0, milliseconds(500), false, KeepaliveChoice::last_frame, true},
           {100, milliseconds(100), true, KeepaliveChoice::held_frame, true},
           {1000, milliseconds(60), false, KeepaliveChoice::flush, true},
           // A still picture is refreshed a few times after it came, then left alone; a
           // paced viewer's kept frame and a flush still go in.
           {0, milliseconds(500), false, KeepaliveChoice::last_frame, false, kStillRefreshes - 1},
           {0, milliseconds(500), false, KeepaliveChoice::nothing, false, kStillRefreshes},
           {0, milliseconds(5000), false, KeepaliveChoice::nothing, false, kStillRefreshes},
           {100, milliseconds(500), true, KeepaliveChoice::held_frame, false, kStillRefreshes},
           {0, milliseconds(50), false, KeepaliveChoice::flush, true, kStillRefreshes},
       })
    EXPECT_EQ(keepalive_choice(c.interval, c.since, c.held, c.flush_owed, c.refreshes), c.want)
        << c.interval << " " << c.since.count();
}

TEST(FeedRules, AudioClock) {
  EXPECT_EQ(expected_sample_frames(milliseconds(1000)), 48000u);
  EXPECT_EQ(expected_sample_frames(milliseconds(20)), 960u);
  struct Case {
    std::uint64_t expected, sent, owed, gap;
    bool ahead;
  };
  for (const auto& c : std::initializer_list<Case>{{960, 0, 960, 0, false},
                                                   {4800, 0, 4800, 2400, false},
                                                   {0, 4801, 0, 0, true},
                                                   {10, 4810, 0, 0, false},
                                                   {480000, 0, 48000, 48000, false},
                                                   {5000, 5000, 0, 0, false}}) {
    EXPECT_EQ(silence_owed(c.expected, c.sent), c.owed);
    EXPECT_EQ(gap_silence(c.expected, c.sent), c.gap);
    EXPECT_EQ(chunk_ahead_of_clock(c.expected, c.sent), c.ahead);
  }
  EXPECT_EQ(sample_frames_to_ns(960), 20000000u);
}

}  // namespace
}  // namespace orvane::webrtc
