// The desktop picture named by the desktop settings, read through GSettings' keyfile
// backend in a HOME of the test's own.
#include <gtest/gtest.h>

#include <fstream>

#include "framing_pictures/library.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"

namespace orvane::framing {
namespace {

namespace fs = std::filesystem;

TEST(DesktopGsettings, TheSettingsWallpaperIsCopiedIntoTheLibrary) {
  testkit::TempDir home("orvane-desktop-home");
  testkit::EnvScope env;
  // Before GLib first looks: it reads these folders and picks the backend once.
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
  env.set("GSETTINGS_BACKEND", "keyfile");
  std::vector<std::uint8_t> rgba(32 * 16 * 4, 200);
  const std::string png = *pixels::encode_png(rgba, 32, 16);
  const fs::path wall = home.path() / "Pictures" / "my wall.png";
  fs::create_directories(wall.parent_path());
  ASSERT_TRUE(base::write_file_atomically(wall, png).ok());
  const fs::path keyfile = home.path() / ".config" / "glib-2.0" / "settings" / "keyfile";
  fs::create_directories(keyfile.parent_path());
  std::ofstream(keyfile) << "[org/gnome/desktop/background]\npicture-uri='file://"
                         << (home.path() / "Pictures" / "my%20wall.png").string() << "'\n";

  auto desktop = platform::system_desktop_picture();
  EXPECT_EQ(desktop->picture_file(), wall);
  const fs::path folder = home.path() / "data" / "framing";
  auto copy = read_desktop_picture(folder, *desktop);
  ASSERT_TRUE(copy.ok()) << copy.error().text();
  ASSERT_TRUE(*copy);
  EXPECT_EQ((*copy)->id, "desktop.png");
  EXPECT_EQ(*base::read_file(folder / "desktop.png"), png);
  ASSERT_TRUE((*copy)->thumb);
  EXPECT_TRUE(fs::exists(*(*copy)->thumb));
}

}  // namespace
}  // namespace orvane::framing
