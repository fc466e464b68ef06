#include "hub/cloud/cloud.hpp"

#include <gtest/gtest.h>

#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"

namespace orvane::hub {
namespace {

using testing::HubHarness;
using testing::pending;

TEST(CloudTest, TheBrokerSwitchIsWrittenAndAnnouncedEvenWhenUnchanged) {
  HubHarness h;
  auto hub = h.open();
  auto rx = hub->channels().cloud.subscribe();
  EXPECT_FALSE(hub->cloud().broker_enabled());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(hub->cloud().set_broker_enabled(false).ok());
    EXPECT_EQ(h.row("broker_enabled"), "false");
  }
  EXPECT_EQ(pending(rx), 2);
  EXPECT_EQ(h.sink->names(),
            (std::vector<std::string>{"cloud-broker:changed", "cloud-broker:changed"}));
  EXPECT_EQ(h.sink->events()[0].payload, "null");
  ASSERT_TRUE(hub->cloud().set_broker_enabled(true).ok());
  EXPECT_TRUE(hub->cloud().broker_enabled());
  ASSERT_TRUE(hub->write_setting("broker_enabled", "yes").ok());
  EXPECT_FALSE(hub->cloud().broker_enabled());
}

TEST(CloudTest, CredentialsAreKeptAsTextAndNoneIsTheEmptyText) {
  HubHarness h;
  auto hub = h.open();
  auto rx = hub->channels().cloud.subscribe();
  EXPECT_EQ(hub->cloud().cloud_credentials(), std::nullopt);
  ASSERT_TRUE(hub->cloud().set_cloud_credentials(std::string("not even json")).ok());
  EXPECT_EQ(hub->cloud().cloud_credentials(), "not even json");
  ASSERT_TRUE(hub->cloud().set_cloud_credentials(std::nullopt).ok());
  EXPECT_EQ(h.row("cloud_credentials"), "");
  EXPECT_EQ(hub->cloud().cloud_credentials(), std::nullopt);
  EXPECT_EQ(pending(rx), 2);
  EXPECT_TRUE(h.sink->events().empty());  // credentials are never sent to the pages
}

}  // namespace
}  // namespace orvane::hub
