#include "native_surfaces/plugin_surfaces.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
  EXPECT_EQ(runtime->spawn(*dir, "warm", json::Value::object()).error_text(), kNoGpuSurface);
  EXPECT_EQ(runtime->spawn(*dir, "flat", json::Value::object()).error_text(),
            "a surface reads the picture through a shader, so its backend must be webgpu");
}

}  // namespace
}  // namespace orvane::native_surfaces
