// The StatusNotifierItem tray on the test display (no tray host runs there): what it shows
// is read back from the GTK menu, the item's title and the icon file it points at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "platform/tray/linux/appindicator_tray.hpp"

namespace orvane::platform::tray {
namespace {

namespace fs = std::filesystem;

TrayPicture picture(std::uint8_t red) {
  TrayPicture p;
  p.width = 4;
  p.height = 3;
  for (std::uint32_t i = 0; i < p.width * p.height; ++i) {
    p.rgba.insert(p.rgba.end(), {red, static_cast<std::uint8_t>(i), 7, 255});
  }
  return p;
}

class AppIndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dir_ = fs::temp_directory_path() / ("orvane-tray-test-" + base::uuid_v4());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AppIndicatorTrayTest, PicturesLeftByEndedProcessesAreRemoved) {
  fs::create_directories(dir_);
  // pid 0 never names a running process here; this process is running.
  const fs::path stale = dir_ / "orvane-test-tray-0-3.png";
  const fs::path live = dir_ / ("orvane-test-tray-" + std::to_string(::getpid()) + "-0x.png");
  const fs::path other = dir_ / "someone-else-0-1.png";
  for (const auto& p : {stale, live, other}) std::ofstream(p) << "x";
  TrayOptions o;
  o.id = "orvane-test-tray";
  o.icon = picture(1);
  auto made = create_appindicator_tray(o, dir_);
  ASSERT_TRUE(made.ok()) << made.error_text();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(AppIndicatorTrayTest, ShowsItsMenuTitleAndPictureAndRunsChosenItems) {
  std::vector<std::string> chosen;
  TrayOptions o;
  o.id = "orvane-test-tray";
  o.icon = picture(200);
  o.tooltip = "Orvane: no activity";
  o.menu = {{ItemKind::item, "first", "First", false, true},
            {ItemKind::separator, "", "", false, true},
            {ItemKind::check, "mark", "Mark", true, true},
            {ItemKind::item, "last", "Last…", false, true}};
  o.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  auto made = create_appindicator_tray(o, dir_);
  ASSERT_TRUE(made.ok()) << made.error_text();
  TrayIcon& tray = **made;

  TrayState s = tray.state();
  EXPECT_EQ(s.id, "orvane-test-tray");
  EXPECT_EQ(s.tooltip, "Orvane: no activity");
  EXPECT_EQ(s.menu, o.menu);
  EXPECT_EQ(s.icon, o.icon);

  ASSERT_TRUE(tray.set_tooltip("Orvane: recording").ok());
  ASSERT_TRUE(tray.set_item_text("first", "Recording").ok());
  ASSERT_TRUE(tray.set_icon(picture(9)).ok());
  // Setting a mark is not a choice of the user.
  ASSERT_TRUE(tray.set_item_checked("mark", false).ok());
  EXPECT_TRUE(chosen.empty());
  s = tray.state();
  EXPECT_EQ(s.tooltip, "Orvane: recording");
  EXPECT_EQ(s.menu[0].text, "Recording");
  EXPECT_FALSE(s.menu[2].checked);
  EXPECT_EQ(s.icon, picture(9));
  // Only the picture shown is kept in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  ASSERT_TRUE(tray.activate("last").ok());
  ASSERT_TRUE(tray.activate("mark").ok());
  EXPECT_EQ(chosen, (std::vector<std::string>{"last", "mark"}));
  EXPECT_TRUE(tray.state().menu[2].checked);

  EXPECT_FALSE(tray.activate("nothing").ok());
  EXPECT_FALSE(tray.set_item_checked("first", true).ok());
}

// Calls the item's "Activate" from a connection of its own, as a tray host does on a left
// click, while this thread runs the main loop; answers whether the call succeeded.
bool activate_over_bus(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (own == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "no session bus");
    g_clear_error(&error);
    return false;
  }
  const std::string item = g_dbus_connection_get_unique_name(own);
  std::atomic<int> outcome{-1};
  std::thread host([&] {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GVariant* reply =
        c == nullptr ? nullptr
                     : g_dbus_connection_call_sync(c, item.c_str(), path.c_str(),
                                                   "org.kde.StatusNotifierItem", "Activate",
                                                   g_variant_new("(ii)", 10, 20), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    outcome = reply != nullptr ? 1 : 0;
    if (reply != nullptr) g_variant_unref(reply);
    if (c != nullptr) g_object_unref(c);
  });
  while (outcome < 0) g_main_context_iteration(nullptr, FALSE);
  host.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(own);
  return outcome == 1;
}

// A host's left click: with the menu kept to the right button it runs the left-click
// handler; with the menu on the left button it is refused (hosts then show the menu).
TEST_F(AppIndicatorTrayTest, ALeftClickOfTheHostRunsTheHandlerUnlessTheMenuOpensOnIt) {
  int clicks = 0;
  std::vector<std::string> chosen;
  TrayOptions o;
  o.id = "orvane-test-tray";
  o.icon = picture(3);
  o.menu = {{ItemKind::item, "first", "First", false, true}};
  o.menu_on_left_click = false;
  o.on_left_click = [&] { ++clicks; };
  o.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  auto made = create_appindicator_tray(o, dir_);
  ASSERT_TRUE(made.ok()) << made.error_text();
  TrayIcon& tray = **made;
  EXPECT_FALSE(tray.state().menu_on_left_click);
  // The library's item object ("-" is not allowed in a path).
  const std::string path = "/org/ayatana/NotificationItem/orvane_test_tray";
  EXPECT_TRUE(activate_over_bus(path));
  EXPECT_EQ(clicks, 1);
  ASSERT_TRUE(tray.set_menu_on_left_click(true).ok());
  EXPECT_TRUE(tray.state().menu_on_left_click);
  EXPECT_FALSE(activate_over_bus(path));
  EXPECT_EQ(clicks, 1);
  ASSERT_TRUE(tray.set_menu_on_left_click(false).ok());
  EXPECT_TRUE(activate_over_bus(path));
  EXPECT_EQ(clicks, 2);
  // Another item's activation is not this one's.
  EXPECT_FALSE(activate_over_bus("/org/ayatana/NotificationItem/someone_else"));
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
}  // namespace orvane::platform::tray
