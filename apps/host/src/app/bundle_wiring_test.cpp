#include "app/bundle_wiring.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "captures/test_support.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bundle of an export over the program's parts: the cursor catalog and the sprites of the
// recorded shapes, the desktop picture copied into the framing library, and the plugins that
// the framing record and the pointer texture name, read from the plugins folder.
TEST(BundleWiring, AnExportsBundleCarriesCursorsTheDesktopAndTheNamedPlugins) {
  captures::testing::TempDir tmp;
  const fs::path plugins = tmp.path() / "plugins", framing = tmp.path() / "framing";
  put(plugins / "acme" / "manifest.json", R"({"name": "Acme", "api": 1})");
  put(plugins / "acme" / "frame.js", "export default {};");
  put(tmp.path() / "wallpaper.png", "not decoded here");
  auto desktop = std::make_shared<platform::MemoryDesktopPicture>();
  desktop->set_file(tmp.path() / "wallpaper.png");

  const overlay_render::BundleParts parts = program_bundle_parts(plugins, framing, desktop);
  const json::Value play = json::parse(R"({"tracks": {"cursor": {"events": [
      {"cursor": "arrow", "kind": "os"}, {"cursor": "text", "kind": "os"}]}}})")
                               .value();
  const json::Value job = json::parse(R"({"captureId": "c1", "frames": 2,
      "edit": {"framing": {"spec": {"frame": {"id": "acme/window"}},
                           "placement": {"width": 10, "height": 10, "x": 0, "y": 0}}},
      "pointer": {"texture": "missing/hand"}})")
                              .value();
  const json::Value bundle = overlay_render::build_overlay_bundle(job, play, parts);

  EXPECT_TRUE(bundle["catalog"].contains("nominalHeight"));
  ASSERT_TRUE(bundle["catalog"]["textures"].is_array());
  EXPECT_FALSE(bundle["catalog"]["textures"].empty());
  ASSERT_TRUE(bundle["sprites"].contains("arrow")) << bundle["sprites"].dump();
  EXPECT_TRUE(bundle["sprites"]["arrow"].contains("png"));

  ASSERT_TRUE(bundle["desktopPath"].is_string()) << bundle["desktopPath"].dump();
  const fs::path copy = bundle["desktopPath"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), framing);
  EXPECT_TRUE(fs::is_regular_file(copy));

  // "acme" from the framing's frame; "missing" from the texture has no folder and is left out.
  ASSERT_EQ(bundle["plugins"].size(), 1u) << bundle["plugins"].dump();
  EXPECT_EQ(bundle["plugins"][0]["id"], "acme");

  // Without a desktop or a framing record nothing of theirs is asked for.
  const overlay_render::BundleParts bare = program_bundle_parts(plugins, framing, nullptr);
  const json::Value plain = overlay_render::build_overlay_bundle(
      json::parse(R"({"captureId": "c1", "edit": {}})").value(), play, bare);
  EXPECT_TRUE(plain["desktopPath"].is_null());
  EXPECT_TRUE(plain["plugins"].empty());
}

}  // namespace
}  // namespace orvane::app
