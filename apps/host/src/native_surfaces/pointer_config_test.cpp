#include "native_surfaces/pointer_config.hpp"

#include <gtest/gtest.h>

#include "commands/test_support.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "native_surfaces/commands.hpp"

namespace orvane::native_surfaces {
namespace {

TEST(PointerConfig, ParsersGiveEmptyResultsForTextOfAnotherShape) {
  struct Case {
    const char* text;
    std::size_t values;
    std::size_t disabled;
  };
  const Case cases[] = {
      {R"({"glow":{"k":1},"ring":2})", 2, 0},
      {R"(["a","b"])", 0, 2},
      {R"(["a",1])", 0, 0},
      {"not json", 0, 0},
      {"", 0, 0},
      {"null", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_plugin_values(c.text).size(), c.values) << c.text;
    EXPECT_EQ(parse_disabled_plugins(c.text).size(), c.disabled) << c.text;
  }
}

TEST(PointerConfig, ThePagesCommandsStoreTheSettingsAndTheConfiguration) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  commands::testing::Calls calls;
  install_native_surface_commands(*calls.bodies);
  calls.state->manage("Hub", hub);
  EXPECT_EQ(calls.call("plugins_set_values", R"({"values":"{\"glow\":{\"k\":1}}"})").body, "null");
  EXPECT_EQ(calls.call("plugins_set_disabled", R"({"ids":"[\"glow\"]"})").body, "null");
  EXPECT_EQ(hub->settings().plugin_values(), R"({"glow":{"k":1}})");
  EXPECT_EQ(hub->settings().plugins_disabled(), R"(["glow"])");
  const auto config = pointer_config();
  EXPECT_EQ(config.values_text, R"({"glow":{"k":1}})");
  EXPECT_EQ(config.disabled, std::vector<std::string>{"glow"});
  // Text that does not parse is stored as given; the disabled list reads as empty.
  EXPECT_EQ(calls.call("plugins_set_values", R"({"values":"oops"})").body, "null");
  EXPECT_EQ(pointer_config().values_text, "oops");
  // Megabytes of settings are refused with the reason, and what was stored stays.
  const std::string huge = "{\"values\":\"" + std::string(kPluginValuesLimit + 1, 'x') + "\"}";
  const auto refused = calls.call("plugins_set_values", huge);
  EXPECT_NE(refused.body.find("at most 256 KiB"), std::string::npos) << refused.body.substr(0, 200);
  EXPECT_EQ(hub->settings().plugin_values(), "oops");
}

}  // namespace
}  // namespace orvane::native_surfaces
