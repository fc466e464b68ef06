#include "native_surfaces/live_surface.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::native_surfaces {
namespace {

// The plugin runtime in memory: one plugin "glow" with the surfaces "ring" and "wave".
struct MemoryShader : ShaderSurface {
  int answers = 0;
  json::Value values;
  Reply request_answer(const FrameFacts&) override {
    ++answers;
    return json::Value{{"shader", "x"}};
  }
  bool has_pending_change() override { return false; }
  void set_values(const json::Value& v) override { values = v; }
  Result<std::vector<std::string>> render_frame(GpuContext&, const json::Value&, const FrameFacts&,
                                                std::uint8_t*, std::size_t, std::uint32_t,
                                                std::uint32_t, std::int32_t, bool) override {
    return std::vector<std::string>{};
  }
};

struct MemoryPlugins : PluginSurfaces {
  int spawned = 0;
  std::shared_ptr<MemoryShader> last;
  Result<std::filesystem::path> plugin_dir(const std::filesystem::path& plugins,
                                           std::string_view id) override {
    if (id != "glow") return fail(ErrorKind::not_found, "no plugin folder");
    return plugins / id;
  }
  std::optional<Declaration> surface_of(const std::filesystem::path&,
                                        std::string_view name) override {
    if (name == "ring") return Declaration{2.0, true};
    if (name == "wave") return Declaration{0, false};
    return std::nullopt;
  }
  Result<std::shared_ptr<ShaderSurface>> spawn(const std::filesystem::path&, std::string_view,
                                               const json::Value& values) override {
    ++spawned;
    last = std::make_shared<MemoryShader>();
    last->values = values;
    return std::shared_ptr<ShaderSurface>(last);
  }
};

struct LivePlugins {
  std::shared_ptr<MemoryPlugins> plugins = std::make_shared<MemoryPlugins>();
  LivePlugins() { set_plugin_surfaces(plugins); }
  ~LivePlugins() { set_plugin_surfaces(nullptr); }
};

const std::optional<std::filesystem::path> kPluginsRoot{"/plugins"};

TEST(LiveSurface, SlotsFollowTheirSpec) {
  LivePlugins p;
  LiveSurfaceSlot slot;
  const json::Value ring{{"id", "glow/ring"}, {"values", {{"k", 1}}}};
  apply_live_surface(slot, kPluginsRoot, &ring, true);
  ASSERT_TRUE(slot.current());
  const auto first = slot.current();
  apply_live_surface(slot, kPluginsRoot, &ring, true);
  EXPECT_EQ(p.plugins->spawned, 1);
  // Only the values change: the running surface keeps its clock.
  const json::Value ring2{{"id", "glow/ring"}, {"values", {{"k", 2}}}};
  apply_live_surface(slot, kPluginsRoot, &ring2, true);
  EXPECT_EQ(p.plugins->spawned, 1);
  EXPECT_EQ(slot.current(), first);
  EXPECT_EQ(p.plugins->last->values, (json::Value{{"k", 2}}));
  // Another id opens a new one.
  const json::Value wave{{"id", "glow/wave"}};
  apply_live_surface(slot, kPluginsRoot, &wave, true);
  EXPECT_EQ(p.plugins->spawned, 2);
  EXPECT_NE(slot.current(), first);
  apply_live_surface(slot, kPluginsRoot, nullptr, true);
  EXPECT_FALSE(slot.current());
}

TEST(LiveSurface, SpecsThatNameNothingOpenNothing) {
  LivePlugins p;
  const json::Value cases[] = {
      json::Value{{"id", "glow"}},         json::Value{{"id", 5}},
      json::Value{{"id", "../x/ring"}},    json::Value{{"id", "other/ring"}},
      json::Value{{"id", "glow/missing"}}, json::Value::array(),
  };
  for (const auto& spec : cases) {
    EXPECT_FALSE(open_live_surface(kPluginsRoot, spec, true)) << spec.dump();
  }
  EXPECT_FALSE(open_live_surface(std::nullopt, json::Value{{"id", "glow/ring"}}, true));
  EXPECT_EQ(p.plugins->spawned, 0);
  LiveSurfaceSlot slot;
  const json::Value bad{{"id", "glow"}};
  apply_live_surface(slot, kPluginsRoot, &bad, true);
  EXPECT_EQ(slot.spec(), bad);
  EXPECT_FALSE(slot.current());
}

TEST(LiveSurface, WithoutAGpuTheFirstFrameStopsItAndFramesPassUntouched) {
  // The no-GPU path: the process's context is made on first use, so this comes first.
  setenv("ORVANE_GPU", "off", 1);
  auto shader = std::make_shared<MemoryShader>();
  LiveSurface s("glow/ring", 2.0, true, shader);
  std::vector<std::uint8_t> frame(16 * 4, 7);
  EXPECT_FALSE(s.shade_frame(frame.data(), frame.size(), 4, 4, 16, true));
  EXPECT_TRUE(s.stopped());
  EXPECT_FALSE(s.shade_frame(frame.data(), frame.size(), 4, 4, 16, true));
  EXPECT_EQ(frame, std::vector<std::uint8_t>(16 * 4, 7));
  EXPECT_EQ(shader->answers, 0);
}

TEST(LiveSurface, ShaderTimeLoopsWhenAnimated) {
  LiveSurface animated("glow/ring", 2.0, true, std::make_shared<MemoryShader>());
  LiveSurface still("glow/wave", 2.0, false, std::make_shared<MemoryShader>());
  const auto at = animated.started() + std::chrono::milliseconds(5500);
  EXPECT_NEAR(animated.shader_time(at), 1.5, 1e-9);
  EXPECT_EQ(still.shader_time(still.started() + std::chrono::seconds(9)), 0);
}

}  // namespace
}  // namespace orvane::native_surfaces
