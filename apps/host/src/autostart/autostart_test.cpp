#include "autostart/autostart.hpp"

#include <gtest/gtest.h>

#include "commands/invoke.hpp"
#include "commands/shared_state.hpp"
#include "commands/test_support.hpp"
#include "platform/autostart/memory/memory_autostart.hpp"

namespace orvane::autostart {
namespace {

TEST(AutostartCommands, SwitchAndReadTheLoginStartAndAnswerItsErrors) {
  auto bodies = std::make_shared<commands::Bodies>();
  install_autostart_commands(*bodies);
  ASSERT_TRUE(bodies->problems().empty());
  commands::testing::Calls calls(bodies);
  auto login = std::make_shared<platform::autostart::MemoryLaunchAtLogin>();
  register_launch_at_login(*calls.state, login);

  EXPECT_EQ(calls.call("get_autostart", "{}").body, "false");
  EXPECT_EQ(calls.call("set_autostart", R"({"enabled":true})").body, "null");
  EXPECT_EQ(calls.call("set_autostart", R"({"enabled":true})").body, "null");
  EXPECT_EQ(calls.call("get_autostart", "{}").body, "true");
  EXPECT_EQ(calls.call("set_autostart", R"({"enabled":false})").body, "null");
  EXPECT_EQ(calls.call("set_autostart", R"({"enabled":false})").body, "null");
  EXPECT_EQ(calls.call("get_autostart", "{}").body, "false");

  login->fail_with("the autostart folder is read-only");
  EXPECT_EQ(commands::testing::error_of(calls.call("set_autostart", R"({"enabled":true})")),
            "the autostart folder is read-only");
  EXPECT_EQ(commands::testing::error_of(calls.call("get_autostart", "{}")),
            "the autostart folder is read-only");
}

}  // namespace
}  // namespace orvane::autostart
