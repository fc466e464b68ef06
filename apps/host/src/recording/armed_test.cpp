#include "recording/armed.hpp"

#include <gtest/gtest.h>

namespace orvane::recording {
namespace {

using Kind = ArmedTick::Kind;

TEST(ArmedRecording, Ticks) {
  struct Step {
    char op;  // a: arm "display:N", t: tick with arm N's generation, k: take
    int arm;
    Kind want;
    std::optional<std::uint32_t> left;  // is_armed afterwards
  };
  const std::vector<std::vector<Step>> cases = {
      // counting, counting, fire, then cancelled
      {{'a', 1, Kind::counting, 3},
       {'t', 1, Kind::counting, 2},
       {'t', 1, Kind::counting, 1},
       {'t', 1, Kind::fire, std::nullopt},
       {'t', 1, Kind::cancelled, std::nullopt}},
      // arming again supersedes the first countdown
      {{'a', 1, Kind::counting, 3},
       {'t', 1, Kind::counting, 2},
       {'a', 2, Kind::counting, 3},
       {'t', 1, Kind::cancelled, 3},
       {'t', 2, Kind::counting, 2},
       {'t', 2, Kind::counting, 1},
       {'t', 2, Kind::fire, std::nullopt}},
      // taking clears it
      {{'k', 0, Kind::cancelled, std::nullopt},
       {'a', 1, Kind::counting, 3},
       {'k', 0, Kind::fire, std::nullopt},
       {'t', 1, Kind::cancelled, std::nullopt}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    ArmedRecording armed;
    std::vector<std::uint64_t> generations(3, 0);
    for (const auto& s : cases[n]) {
      if (s.op == 'a') {
        generations[s.arm] =
            armed.arm("display:" + std::to_string(s.arm), std::nullopt, s.arm == 2);
      } else if (s.op == 'k') {
        // take answers whether something was armed: "fire" stands for true here
        EXPECT_EQ(armed.take(), s.want == Kind::fire) << "case " << n;
      } else {
        const ArmedTick t = armed.tick(generations[s.arm]);
        EXPECT_EQ(t.kind, s.want) << "case " << n;
        if (t.kind == Kind::fire) {
          EXPECT_EQ(t.source_id, "display:" + std::to_string(s.arm));
          EXPECT_EQ(t.open_editor, s.arm == 2);
        }
      }
      EXPECT_EQ(armed.is_armed(), s.left) << "case " << n;
    }
  }
}

TEST(ArmedRecording, Current) {
  ArmedRecording armed;
  EXPECT_FALSE(armed.current());
  armed.arm("window:7", Region{0.1, 0.2, 0.5, 0.5}, false);
  const auto c = armed.current();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, "window:7");
  EXPECT_EQ(c->second, (Region{0.1, 0.2, 0.5, 0.5}));
  armed.arm("display:1", std::nullopt, false);
  EXPECT_FALSE(armed.current()->second);
}

}  // namespace
}  // namespace orvane::recording
