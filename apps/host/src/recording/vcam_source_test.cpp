#include "recording/vcam_source.hpp"

#include <gtest/gtest.h>

#include "hub/test_support.hpp"

namespace orvane::recording {
namespace {

TEST(VcamSource, KeepsTheChosenCameraAndRefusesItself) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  EXPECT_EQ(json::write(to_json(vcam_source(*hub))),
            R"({"deviceId":null,"feeding":false,"viewers":0})");

  ASSERT_TRUE(set_vcam_source(*hub, std::string("USB Cam")).ok());
  EXPECT_EQ(harness.row("vcam_source_device"), "USB Cam");
  EXPECT_EQ(harness.sink->events().back().name, "vcam-source:changed");
  EXPECT_EQ(harness.sink->events().back().payload,
            R"({"deviceId":"USB Cam","feeding":false,"viewers":0})");

  const auto before = harness.sink->events().size();
  const auto refused = set_vcam_source(*hub, std::string("Orvane Camera"));
  EXPECT_EQ(refused.error_text(), "the virtual camera cannot stand in for itself");
  EXPECT_EQ(vcam_source_device(*hub), std::optional<std::string>("USB Cam"));

  // A row that cannot be written changes nothing and announces nothing.
  harness.refuse_setting_writes();
  EXPECT_FALSE(set_vcam_source(*hub, std::nullopt).ok());
  EXPECT_EQ(vcam_source_device(*hub), std::optional<std::string>("USB Cam"));
  EXPECT_EQ(harness.sink->events().size(), before);
  harness.allow_setting_writes();

  ASSERT_TRUE(set_vcam_source(*hub, std::nullopt).ok());
  EXPECT_EQ(harness.row("vcam_source_device"), "");
  EXPECT_FALSE(vcam_source_device(*hub));
  // A stored virtual camera reads as none.
  ASSERT_TRUE(hub->write_setting("vcam_source_device", "Orvane Camera").ok());
  EXPECT_FALSE(vcam_source_device(*hub));
}

}  // namespace
}  // namespace orvane::recording
