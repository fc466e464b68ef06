#include "app/hub_activity.hpp"

#include <gtest/gtest.h>

#include "hub/activity.hpp"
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

}  // namespace
}  // namespace orvane::app
