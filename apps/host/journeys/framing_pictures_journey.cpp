// The plugins folder and the framing pictures on the Settings page: an installed plugin is
// listed and moved to the trash from its Remove button; a wallpaper the system ships is
// copied into the framing pictures and removed again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Journey, APluginIsRemovedAndAWallpaperBecomesAFramingPicture) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  const fs::path home = j.app().home();
  const fs::path share = home / "share";
  std::vector<std::uint8_t> rgba(std::size_t(1280) * 1024 * 4, 60);
  const std::string wallpaper = *orvane::pixels::encode_png(rgba, 1280, 1024);
  put(share / "backgrounds" / "coast" / "Harbour.png", wallpaper);
  put(j.app().data() / "plugins" / "glow" / "manifest.json", R"({"name": "Glow", "api": 1})");
  j.start({}, {{"XDG_DATA_DIRS", share.string() + ":/usr/local/share:/usr/share"}});

  j.step("the installed plugin is listed on the Settings page",
         [&] { ASSERT_TRUE(j.enabled("push button:Remove Glow").ok()) << j.accessible_tree(); });

  j.step("the operator removes it, and it goes to the trash", [&] {
    ASSERT_TRUE(j.press("push button:Remove Glow").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.wait_gone("list item:Plugin Glow").ok()) << j.accessible_tree();
    EXPECT_FALSE(fs::exists(j.app().data() / "plugins" / "glow"));
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/glow/manifest.json"));
  });

  j.step("the operator copies a system wallpaper into the framing pictures", [&] {
    ASSERT_TRUE(j.press("push button:Show system wallpapers").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Add wallpaper Harbour").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.enabled("push button:Remove picture Harbour").ok()) << j.accessible_tree();
    const auto stored = orvane::base::read_file(j.app().data() / "framing" / "Harbour.png");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, wallpaper);
  });

  j.step("the operator removes the picture again", [&] {
    ASSERT_TRUE(j.press("push button:Remove picture Harbour").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.wait_gone("list item:Picture Harbour").ok()) << j.accessible_tree();
    EXPECT_TRUE(
        wait_for([&] { return !fs::exists(j.app().data() / "framing" / "Harbour.png"); }, 10s));
  });
}

}  // namespace
