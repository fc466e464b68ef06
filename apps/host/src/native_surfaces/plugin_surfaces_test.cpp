#include "native_surfaces/plugin_surfaces.hpp"

#include "native_surfaces/plugin_cursors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "orvane/plugin_api/surface.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::native_surfaces {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(PluginSurfaces, FoldersStayInThePluginsFolderAndSurfacesNeedTheGpu) {
  testkit::TempDir home;
  const fs::path plugins = home.path() / "plugins";
  const char* manifest = R"({"id":"tint","provides":{"surfaces":[
      {"id":"warm","file":"warm.js","backend":"webgpu","loop":4,"animated":true},
      {"id":"flat","file":"warm.js"}]}})";
  write(plugins / "tint" / "manifest.json", manifest);
  write(plugins / "tint" / "warm.js", "export function shader() { return {}; }");
  write(home.path() / "elsewhere" / "manifest.json", manifest);
  fs::create_directory_symlink(home.path() / "elsewhere", plugins / "linked");
  fs::create_directories(plugins / "empty");

  auto runtime = runtime_plugin_surfaces();
  auto dir = runtime->plugin_dir(plugins, "tint");
  ASSERT_TRUE(dir.ok()) << dir.error_text();
  struct Refused {
    const char* id;
    std::string text;
  } refused[] = {
      {"linked", (plugins / "linked").string() + " leads outside the plugins folder"},
      {"missing", "there is no folder " + (plugins / "missing").string()},
      {"empty", (plugins / "empty").string() + " has no manifest.json"},
  };
  for (const auto& r : refused) EXPECT_EQ(runtime->plugin_dir(plugins, r.id).error_text(), r.text);

  auto warm = runtime->surface_of(*dir, "warm");
  ASSERT_TRUE(warm);
  EXPECT_EQ(warm->loop, 4);
  EXPECT_TRUE(warm->animated);
  EXPECT_FALSE(runtime->surface_of(*dir, "cold"));
  // Without a GPU nothing else is looked at; with one, the plugin's shader is.
  const char* gpu = std::getenv("ORVANE_GPU");
  const bool off = gpu != nullptr && std::string_view(gpu) == "off";
  EXPECT_EQ(runtime->spawn(*dir, "warm", json::Value::object()).error_text(),
            off ? plugin_api::kNoGpuSurface : "shader's `source` is the WGSL, and it is required");
  EXPECT_EQ(runtime->spawn(*dir, "flat", json::Value::object()).error_text(),
            off ? plugin_api::kNoGpuSurface
                : "a surface reads the picture through a shader, so its backend is \"webgpu\"");
}

TEST(PluginCursors, DiscoveryAndTheWatchReadThePluginsFolder) {
  testkit::TempDir home;
  const fs::path plugins = home.path() / "plugins";
  write(plugins / "ring" / "manifest.json",
        R"({"id":"ring","provides":{"cursors":[{"id":"dot","file":"dot.js","icon":"dot.png",)"
        R"("bounds":{"x":-8,"y":-6,"w":16,"h":12}}]}})");
  write(plugins / "ring" / "dot.js", "function draw() {}");
  write(plugins / "ring" / "dot.png", "x");
  write(plugins / "notes.txt", "not a plugin");
  auto found = discover_plugin_cursors({PluginsRoot{plugins, 0}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].reference, "ring/dot");
  EXPECT_EQ(found[0].plugin_dir, plugins / "ring");
  EXPECT_EQ(found[0].icon, "dot.png");
  EXPECT_EQ(found[0].icon_size_pt, (std::array<double, 2>{16, 12}));
  EXPECT_EQ(found[0].icon_offset_pt, (std::array<double, 2>{-8, -6}));
  EXPECT_EQ(found[0].manifest["id"], "ring");
  auto watch = watch_plugin_folders({PluginsRoot{plugins, 0}});
  EXPECT_FALSE(watch->poll());
}

}  // namespace
}  // namespace orvane::native_surfaces
