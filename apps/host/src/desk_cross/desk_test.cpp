#include <gtest/gtest.h>

#include "desk_cross/desk.hpp"

namespace orvane::desk_cross {
namespace {

TEST(DeskChannelTest, AFullChannelHandsTheEventBack) {
  DeskChannel channel(2);
  EXPECT_FALSE(channel.post(desk_event::AskPeers{"a"}));
  EXPECT_FALSE(channel.post(desk_event::AskPeers{"b"}));
  EXPECT_TRUE(channel.post(desk_event::AskPeers{"c"}));
  EXPECT_EQ(channel.refused(), 1u);
}

}  // namespace
}  // namespace orvane::desk_cross
