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
      "annotations": [{"type": "text", "id": "a1", "order": 1, "bbox": [1, 2, 3, 4],
      "content": "hi"}], "mosaics": [], "next": 2, "doc": null,
      "inkScene": {"shapes": [{"id": "s1"}], "clips": {}}})",
                                commands::testing::local_caller("overlay:display:1"));
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto scene = waiting->pop_for(std::chrono::seconds(5));
  ASSERT_TRUE(scene.has_value());
  EXPECT_EQ(json::write((*scene)["inkScene"]), R"({"shapes":[{"id":"s1"}],"clips":{}})");
  EXPECT_EQ(json::write((*scene)["annotations"]),
            R"([{"type":"text","id":"a1","order":1,"bbox":[1,2,3,4],"content":"hi"}])");
  EXPECT_EQ((*scene)["next"], 2);
  EXPECT_TRUE((*scene)["doc"].is_null());
}

// A list with one entry that cannot be read is refused whole, with that entry's text, and
// the waiting request gets no scene at all.
TEST(OverlaySceneResponse, RefusesAListWithAnUnreadableEntryWhole) {
  Calls calls;
  install_capture_editor_commands(*calls.bodies);
  ASSERT_TRUE(calls.bodies->problems().empty());
  auto requests = std::make_shared<capture_shot::SceneRequests>();
  calls.state->manage(commands::shared::overlay_scene_requests, requests);
  const std::string good = R"({"type":"text","id":"a1","order":1,"bbox":[1,2,3,4],"content":"hi"})";
  struct Case {
    std::string annotations, mosaics, key, cause;
  };
  for (const Case& c : {
           Case{"[" + good + R"(,{"kind":"arrow"}])", "[]", "annotations", "type"},
           Case{"[" + good + R"(,{"type":"cursor","id":"c"}])", "[]", "annotations", "cursor"},
           Case{R"([{"type":"arrow","id":"a","order":-1,"from":[0,0],"to":[1,1],"color":"red"}])",
                "[]", "annotations", ""},
           Case{"[" + good + "]", R"([{"id":"m","quad":"here","cell":25}])", "mosaics", ""},
       }) {
    auto waiting = requests->register_request("n2");
    const auto reply = calls.call(
        "overlay_scene_response",
        R"({"nonce":"n2","annotations":)" + c.annotations + R"(,"mosaics":)" + c.mosaics +
            R"(,"next":2,"doc":null,"inkScene":null})",
        commands::testing::local_caller("overlay:display:1"));
    EXPECT_FALSE(reply.ok) << c.annotations;
    EXPECT_NE(reply.body.find("invalid args `" + c.key + "` for command `overlay_scene_response`: "),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find(c.cause), std::string::npos) << reply.body;
    EXPECT_FALSE(waiting->pop_for(std::chrono::milliseconds(100)).has_value()) << c.annotations;
    requests->drop("n2");
  }
}

}  // namespace
}  // namespace orvane::capture_edit
