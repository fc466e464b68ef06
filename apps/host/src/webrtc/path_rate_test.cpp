#include "webrtc/path_rate.hpp"

#include <gtest/gtest.h>

namespace orvane::webrtc {
namespace {

using namespace std::chrono_literals;

// A sender that sends `kbps` every second and hears the given loss and round trip.
struct Path {
  PathRateEstimator est{600000, 16000000, 10000000};
  std::chrono::steady_clock::time_point t{};
  std::uint64_t bytes = 0;
  PathStep step(double kbps, double lost, double rtt) {
    t += 1s;
    bytes += static_cast<std::uint64_t>(kbps * 1000 / 8);
    return est.update({t, bytes, lost, rtt, 0.002});
  }
};

TEST(PathRate, TheRulesStepTheEstimate) {
  struct Case {
    const char* what;
    double kbps, lost, rtt;
    PathStep step;
    std::uint32_t estimate;
  } cases[] = {
      {"first report only sets the base", 9000, 0, 0.010, PathStep::none, 10000000},
      {"20 % lost takes a tenth off", 9000, 0.20, 0.010, PathStep::down_loss, 9000000},
      {"5 % lost holds", 9000, 0.05, 0.010, PathStep::none, 9000000},
      {"queueing falls to 85 % of what was sent", 4000, 0.05, 0.300, PathStep::down_delay, 3400000},
      {"a clean report rises 8 %", 3400, 0, 0.010, PathStep::up, 3672000},
      {"never past 1.5 times what was sent", 1000, 0, 0.010, PathStep::none, 3672000},
      {"heavy loss stops at the floor", 500, 1.0, 0.010, PathStep::down_loss, 1836000},
  };
  Path p;
  for (const auto& c : cases) {
    EXPECT_EQ(p.step(c.kbps, c.lost, c.rtt), c.step) << c.what;
    EXPECT_EQ(p.est.estimate_bps(), c.estimate) << c.what;
  }
  for (int i = 0; i < 10; ++i) p.step(500, 1.0, 0.010);
  EXPECT_EQ(p.est.estimate_bps(), 600000u);
  for (int i = 0; i < 100; ++i) p.step(20000, 0, 0.010);
  EXPECT_EQ(p.est.estimate_bps(), 16000000u);
}

TEST(PathRate, AStartOutsideTheBoundsIsClamped) {
  EXPECT_EQ(PathRateEstimator(600000, 4000000, 10000000).estimate_bps(), 4000000u);
  EXPECT_EQ(PathRateEstimator(600000, 4000000, 1).estimate_bps(), 600000u);
}

// At 4 Mbit/s a quarter is 125 000 bytes a second: 125 resends of the 1000-byte packets
// sent, then none until the first of them is a second old.
TEST(ResendBudget, ResendsStayWithinAQuarterOfTheEstimate) {
  ResendBudget budget;
  const std::chrono::steady_clock::time_point t0{};
  EXPECT_TRUE(budget.admit(t0)) << "no estimate yet: no count";
  budget.set_rate(4000000);
  for (int i = 0; i < 64; ++i) budget.sent(1000);
  int admitted = 0;
  for (int i = 0; i < 1000; ++i) admitted += budget.admit(t0 + std::chrono::milliseconds(i / 4));
  EXPECT_GE(admitted, 120);
  EXPECT_LE(admitted, 126);
  EXPECT_FALSE(budget.admit(t0 + 900ms));
  EXPECT_TRUE(budget.admit(t0 + 1001ms));
  budget.set_rate(0);
  EXPECT_TRUE(budget.admit(t0 + 1002ms));
}

}  // namespace
}  // namespace orvane::webrtc
