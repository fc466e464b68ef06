#include "app/hub_activity.hpp"

#include <gtest/gtest.h>

#include "access/devices.hpp"
#include "desk_layout/desk_view.hpp"
#include "hub/activity.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host_drawing.hpp"

namespace orvane::app {
namespace {

TEST(HubActivity, AQuietHostAndOneWithInk) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  json::Value a = hub_activity(*hub, json::Value::array());
  const std::vector<std::string> keys = {
      "devices",   "agentClients",    "agentSessions", "cloudConversations", "watchers", "allowed",
      "terminals", "virtualMonitors", "viewing",       "recording",          "drawing",  "ink",
      "transfers", "pointerAway",     "pointerHere"};
  std::vector<std::string> got;
  for (const auto& [k, v] : a.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(hub::activity_summary(a), "no activity");

  hub->area<surface::SourceDrawingNotes>().set_source_has_drawing("display:2", true);
  hub->area<surface::SourceDrawingNotes>().set_source_has_drawing("display:1", true);
  a = hub_activity(*hub, json::Value::array());
  EXPECT_EQ(a["ink"], json::Value::array({"display:1", "display:2"}));
  EXPECT_EQ(hub::activity_summary(a), "2 drawings on screen");
}

TEST(HubActivity, AViewedDisplayAndAPointerAwayAreShownUntilTheyEnd) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  hub->note_viewer(1, "display:1");
  ASSERT_FALSE(desk_layout::publish_crossing_summary(std::nullopt));
  desk_layout::publish_crossing_summary(desk_layout::CrossingSummary{"peer-1", "", "display:3"});
  json::Value a = hub_activity(*hub, json::Value::array());
  EXPECT_EQ(a["viewing"], "display:1");
  // A machine the desk has no name for is shown by its id.
  EXPECT_EQ(json::write(a["pointerAway"]), R"({"id":"peer-1","name":"peer-1"})");
  EXPECT_EQ(hub::activity_summary(a), "screen shared, pointer on peer-1");

  desk_layout::publish_crossing_summary(desk_layout::CrossingSummary{"peer-1", "Den", "display:3"});
  EXPECT_EQ(hub_activity(*hub, json::Value::array())["pointerAway"]["name"], "Den");

  hub->release_viewer(1);
  desk_layout::publish_crossing_summary(std::nullopt);
  a = hub_activity(*hub, json::Value::array());
  EXPECT_TRUE(a["viewing"].is_null());
  EXPECT_TRUE(a["pointerAway"].is_null());
  EXPECT_EQ(hub::activity_summary(a), "no activity");
}

// The tray's activity line names a computer as the lists do: with its short id where
// another paired one, or this computer, bears its name.
TEST(HubActivity, APointerFromOrOnAComputerOfASharedNameCarriesItsShortId) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto desk = access::register_paired_device(*hub, "Desk", std::nullopt, true);
  auto twin = access::register_paired_device(*hub, "Desk", std::nullopt, true);
  ASSERT_TRUE(desk && twin);
  ASSERT_TRUE(hub->settings()
                  .set_roam_peers(R"([{"hostId":"h0twin9","hostName":"test's computer"},)"
                                  R"({"hostId":"h1den","hostName":"Den"}])")
                  .ok());
  ASSERT_TRUE(hub->claim_crossing(desk->client_id));
  EXPECT_EQ(hub::activity_summary(hub_activity(*hub, json::Value::array())),
            "pointer here from Desk (" + desk->client_id.substr(0, 6) + ")");
  hub->release_crossing(desk->client_id);

  desk_layout::publish_crossing_summary(
      desk_layout::CrossingSummary{"h0twin9", "test's computer", "display:3"});
  EXPECT_EQ(hub::activity_summary(hub_activity(*hub, json::Value::array())),
            "pointer on test's computer (h0twin)");
  desk_layout::publish_crossing_summary(desk_layout::CrossingSummary{"h1den", "Den", "display:3"});
  EXPECT_EQ(hub::activity_summary(hub_activity(*hub, json::Value::array())), "pointer on Den");
  desk_layout::publish_crossing_summary(std::nullopt);
}

}  // namespace
}  // namespace orvane::app
