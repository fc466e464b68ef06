// The agent tools on a real display, reached the way start-up wires them: the primary
// display, its grab into a capture library, and the artifact of the 1920x1080 test display.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "access/oauth.hpp"
#include "app/agent_tools.hpp"
#include "capture_editor/finish.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "commands/shared_state.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "mcp/tools.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::mcp {
namespace {

TEST(AgentToolsOnTheDisplay, ScreenshotOfThePrimaryDisplayIsTheAgents) {
  hub::testing::HubHarness harness;
  auto hub = harness.open(false, {}, screen_capture::system_capture_backend());
  auto store = captures::CaptureStore::open(harness.data_dir() / "app", "1.0.0");
  ASSERT_TRUE(store.ok()) << store.error_text();
  captures::attach_to_hub(*hub, *store);
  commands::SharedState state;
  app::wire_agent_tools(hub, state);
  auto client = access::register_oauth_client(*hub, "Display agent", {"http://127.0.0.1:9/cb"});
  ASSERT_TRUE(client.ok());

  auto answer = call_tool(hub, "capture_screenshot", json::Value::object(), ToolCaller{*client});
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  const json::Value artifact =
      json::parse((*answer)["content"][0]["text"].get<std::string>()).value()["artifact"];
  EXPECT_EQ(artifact["width"], 1920);
  EXPECT_EQ(artifact["height"], 1080);
  EXPECT_EQ(artifact["tiles"]["cols"], 2);
  EXPECT_EQ(artifact["tiles"]["rows"], 1);
  EXPECT_EQ(artifact["capturedBy"]["kind"], "agent");
  EXPECT_EQ(artifact["capturedBy"]["name"], "Display agent");

  auto sources = call_tool(hub, "list_sources", json::Value::object(), ToolCaller{*client});
  ASSERT_TRUE(sources.ok());
  const json::Value listed =
      json::parse((*sources)["content"][0]["text"].get<std::string>()).value();
  ASSERT_FALSE(listed["sources"].empty());
  EXPECT_EQ(listed["sources"][0]["kind"], "display");
  EXPECT_EQ(listed["permission"]["supported"], true);

  for (auto* slot : {static_cast<wiring::SlotBase*>(&slots::primary_display),
                     static_cast<wiring::SlotBase*>(&slots::grab_source),
                     static_cast<wiring::SlotBase*>(&slots::read_ax_tree)}) {
    EXPECT_TRUE(slot->filled()) << slot->name();
  }
  slots::primary_display.clear();
  slots::grab_source.clear();
  slots::read_ax_tree.clear();
}

}  // namespace
}  // namespace orvane::mcp
