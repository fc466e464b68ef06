#include "hub/activity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::hub {
namespace {

TEST(ActivitySummaryTest, PhrasesComeInTheirOrderWithSingularsAndPlurals) {
  struct Case {
    const char* record;
    const char* summary;
  };
  const Case cases[] = {
      {"{}", "no activity"},
      {R"({"recording": null, "ink": [], "devices": [], "drawing": false})", "no activity"},
      {R"({"recording": {"paused": true}, "devices": [1], "watchers": [1, 2, 3]})",
       "recording (paused), 1 device, 3 watchers"},
      {R"({"recording": {"paused": false}, "viewing": {}})", "recording, screen shared"},
      {R"({"ink": [1, 2], "drawing": true})", "2 drawings on screen"},
      {R"({"ink": [1]})", "1 drawing on screen"},
      {R"({"drawing": true})", "drawing"},
      {R"({"terminals": [{"command": "ls"}, {}], "transfers": [1], "devices": [1, 2]})",
       "1 command, 1 transfer, 2 devices, 1 shell"},
      {R"({"pointerAway": {"id": "a", "name": "Desk"}, "pointerHere": {"id": "b", "name": "Lap"}})",
       "pointer on Desk, pointer here from Lap"},
      {R"({"agentClients": [1], "agentSessions": [1, 2], "virtualMonitors": [1],
           "terminals": [{}, {}], "watchers": [1]})",
       "1 browser session, 2 apps, 2 shells, 1 watcher, 1 virtual monitor"},
      {R"({"virtualMonitors": [1, 2], "transfers": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]})",
       "11 transfers, 2 virtual monitors"},
      // A device whose session waits for it to come back is away.
      {R"({"devices": [{"away": null}, {"away": "2027-01-02T04:14:00Z"}]})",
       "1 device, 1 device away"},
      {R"({"devices": [{"away": "a"}, {"away": "b"}], "agentClients": [1]})",
       "2 devices away, 1 browser session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto record = json::parse(c.record);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(activity_summary(*record), c.summary);
  }
}

}  // namespace
}  // namespace orvane::hub
