#include "app/framing_wiring.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "captures/listing.hpp"
#include "captures/save.hpp"
#include "captures/test_support.hpp"

namespace orvane::app {
namespace {

json::Value spec_of(std::string_view text) {
  return json::parse(text).value();
}

TEST(FramingWiring, PluginsOfAFramingSpec) {
  const json::Value spec = spec_of(R"({"root": {"kind": "mat", "fill": {"kind": "preset",
      "id": "acme/aurora"}, "children": [{"kind": "frame", "id": "macos",
      "effects": [{"id": "fx/glow"}], "children": [{"kind": "image",
      "effects": [{"id": "fx/glow"}, {"id": "plain"}]}]}]}})");
  EXPECT_EQ(framing_spec_plugins(spec), (std::vector<std::string>{"acme", "fx", "fx"}));
  EXPECT_TRUE(framing_spec_plugins(json::Value()).empty());
  EXPECT_TRUE(framing_spec_plugins(spec_of(R"({"frame": {"id": "/x"}})")).empty());
}

TEST(FramingWiring, PluginUsageCountsFramedCaptures) {
  install_framing_wiring();
  captures::testing::TempDir tmp;
  auto store = captures::testing::open_store(tmp.path());
  const auto when = captures::testing::utc(2026, 5, 1, 10, 0, 0);
  captures::FinishedCapture framed = captures::testing::still(when);
  framed.sidecar.framing =
      captures::Framing{spec_of(R"({"background": {"fill": {"kind": "preset", "id": "acme/aurora"}},
          "frame": {"id": "acme/window"}, "surface": {"id": "fx/glow"}})"),
                        {40, 30, 4, 4}};
  ASSERT_TRUE(captures::save_new_capture(store, framed, std::nullopt).ok());
  captures::FinishedCapture builtin = captures::testing::still(when, 1);
  builtin.sidecar.framing =
      captures::Framing{spec_of(R"({"background": {"fill": {"kind": "preset", "id": "dusk"}},
          "frame": {"id": "macos"}})"),
                        {40, 30, 4, 4}};
  ASSERT_TRUE(captures::save_new_capture(store, builtin, std::nullopt).ok());
  EXPECT_EQ(captures::plugin_usage_counts(store),
            (std::map<std::string, std::uint64_t>{{"acme", 1}, {"fx", 1}}));
}

}  // namespace
}  // namespace orvane::app
