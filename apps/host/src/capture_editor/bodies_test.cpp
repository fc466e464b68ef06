#include "capture_editor/bodies.hpp"

#include <gtest/gtest.h>

#include "capture_editor/records/records.hpp"
#include "capture_shot/capture_begin.hpp"
#include "commands/record_reader.hpp"
#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "orvane/json/value.hpp"

namespace orvane::capture_edit {
namespace {

using commands::testing::Calls;

// The overlay's answer to a scene request reaches the request waiting under its nonce
// whole, its ink scene as the page sent it, with the ink scene's reader installed as the
// program installs it.
TEST(OverlaySceneResponse, ReachesTheWaitingRequestWithItsInkScene) {
  Calls calls;
  install_capture_editor_commands(*calls.bodies);
  calls.bodies->record<InkScene>("InkScene");
  ASSERT_TRUE(calls.bodies->problems().empty());
  auto requests = std::make_shared<capture_shot::SceneRequests>();
  calls.state->manage(commands::shared::overlay_scene_requests, requests);
  auto waiting = requests->register_request("n1");

  const auto reply = calls.call("overlay_scene_response", R"({"nonce": "n1",
      "annotations": [{"kind": "arrow"}], "mosaics": [], "next": 2, "doc": null,
      "inkScene": {"shapes": [{"id": "s1"}], "clips": {}}})",
                                commands::testing::local_caller("overlay:display:1"));
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto scene = waiting->pop_for(std::chrono::seconds(5));
  ASSERT_TRUE(scene.has_value());
  EXPECT_EQ(json::write((*scene)["inkScene"]), R"({"shapes":[{"id":"s1"}],"clips":{}})");
  EXPECT_EQ(json::write((*scene)["annotations"]), R"([{"kind":"arrow"}])");
  EXPECT_EQ((*scene)["next"], 2);
  EXPECT_TRUE((*scene)["doc"].is_null());
}

}  // namespace
}  // namespace orvane::capture_edit
