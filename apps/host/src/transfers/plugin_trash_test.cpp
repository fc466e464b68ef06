// A removed plugin lands in the user's trash, as the desktop's own tools list it. The test
// runs with a HOME and XDG_DATA_HOME of its own (set before GIO reads them) and asks
// `gio trash --list` on a private session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "orvane/testkit/temp_dir.hpp"
#include "platform/trash/trash.hpp"
#include "transfers/plugin_folder.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;

TEST(PluginTrash, ARemovedPluginIsListedInTheTrash) {
  testkit::TempDir dir{"orvane-plugin-trash"};
  const fs::path home = dir.path() / "home";
  const fs::path data = home / ".local" / "share";
  fs::create_directories(data);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const fs::path plugins = data / "orvane" / "plugins";
  fs::create_directories(plugins / "glow-fx");
  std::ofstream(plugins / "glow-fx" / "manifest.json") << "{}";

  auto trash = platform::gio_trash();
  ASSERT_TRUE(remove_plugin(plugins, "glow-fx", *trash).ok());
  EXPECT_FALSE(fs::exists(plugins / "glow-fx"));
  EXPECT_TRUE(fs::exists(data / "Trash" / "files" / "glow-fx" / "manifest.json"));

  const fs::path listing = dir.path() / "listing.txt";
  const std::string command =
      "dbus-run-session -- gio trash --list > '" + listing.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(listing);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("trash:///glow-fx\t" + (plugins / "glow-fx").string()), std::string::npos)
      << text;
}

}  // namespace
}  // namespace orvane::transfers
