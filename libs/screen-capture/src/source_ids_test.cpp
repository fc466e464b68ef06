#include "orvane/screen_capture/source_ids.hpp"

#include <gtest/gtest.h>

namespace orvane::screen_capture {
namespace {

TEST(SourceIds, ParsingAcceptsOnlyThePrefixAndAThirtyTwoBitNumber) {
  struct Case {
    std::string id;
    std::optional<std::uint32_t> number;
  };
  const std::vector<Case> cases = {
      {"display:7", 7},
      {"display:+7", 7},
      {"display:007", 7},
      {"display:0000000000004294967295", 4294967295u},
      {"display:4294967295", 4294967295u},
      {"display:0", 0},
      {"display:", std::nullopt},
      {"display:+", std::nullopt},
      {"display:-", std::nullopt},
      {"display:-7", std::nullopt},
      {"display:++7", std::nullopt},
      {"display:7 ", std::nullopt},
      {" display:7", std::nullopt},
      {"display: 7", std::nullopt},
      {"Display:7", std::nullopt},
      {"display:4294967296", std::nullopt},
      {"display:99999999999999999999", std::nullopt},
      {"display:7a", std::nullopt},
      {"display:7.0", std::nullopt},
      {"display", std::nullopt},
      {"window:7", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_display_id(c.id), c.number) << c.id;
    // The window form follows the same rule with its own prefix.
    std::string as_window = c.id.rfind("display:", 0) == 0 ? "window:" + c.id.substr(8) : c.id;
    if (c.id != "window:7") {
      EXPECT_EQ(parse_window_id(as_window), c.number) << as_window;
    }
  }
  EXPECT_EQ(parse_window_id("window:7"), 7u);
  EXPECT_EQ(parse_window_id("display:7"), std::nullopt);
}

TEST(SourceIds, ListersWriteTheNumberPlain) {
  EXPECT_EQ(display_source_id(7), "display:7");
  EXPECT_EQ(display_source_id(4294967295u), "display:4294967295");
  EXPECT_EQ(window_source_id(0), "window:0");
}

TEST(SourceIds, DisplayNumberIsTheDigestsFirstFourBytesBigEndian) {
  EXPECT_EQ(display_number_of_device_path("abc"), 3128432319u);
  // The RandR output names of the test display and of common connectors.
  EXPECT_EQ(display_number_of_device_path("screen"), 1289142929u);
  EXPECT_EQ(display_number_of_device_path("DP-1"), 788651302u);
  EXPECT_EQ(display_number_of_device_path("HDMI-1"), 3580433918u);
  EXPECT_NE(display_number_of_device_path(""), 0u);

  std::array<std::uint8_t, 32> digest{};
  EXPECT_EQ(display_number_of_digest(digest), 1u) << "0 is never a display number";
  digest[3] = 2;
  EXPECT_EQ(display_number_of_digest(digest), 2u);
  digest = {0x80, 0, 0, 1, 0xff};
  EXPECT_EQ(display_number_of_digest(digest), 0x80000001u);
}

}  // namespace
}  // namespace orvane::screen_capture
