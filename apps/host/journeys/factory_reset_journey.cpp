// The factory reset on the Settings page: the user confirms it, the program erases its
// data and comes back as new, with another host identity; the log of the earlier run stays.
// What it installed in the user's other folders goes too: the camera plug-in set up for
// camera applications and the entry that launched it at login.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

// The host id in identity.json; empty while there is none.
std::string host_id(const fs::path& data) {
  auto v = orvane::json::parse(orvane::testkit::file_text(data / "identity.json"));
  if (!v.ok() || !v->is_object() || !v->contains("host_id")) return {};
  return (*v)["host_id"].get<std::string>();
}

TEST(Journey, AFactoryResetOnTheSettingsPageStartsOrvaneAgainAsNew) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {});
  std::string first;

  j.step("the program starts with an identity of its own", [&] {
    ASSERT_TRUE(wait_for([&] { return !(first = host_id(j.app().data())).empty(); }, 30s));
    ASSERT_TRUE(j.matching("Orvane Settings").ok()) << j.accessible_tree();
  });

  const fs::path home = j.app().home();
  const fs::path plugins = home / ".local/share/gstreamer-1.0/plugins";
  const fs::path autostart = home / ".config/autostart";
  const auto entries = [](const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  // A camera application of this user: its own home, GStreamer's own search only.
  const std::string camera_app = "env -u GST_PLUGIN_PATH -u XDG_DATA_HOME HOME='" + home.string() +
                                 "' GST_REGISTRY='" + (home / "gst-registry.bin").string() + "' ";

  j.step("the user sets Orvane Camera up and lets the program launch at login", [&] {
    ASSERT_TRUE(j.press("push button:Set up Orvane Camera").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return entries(plugins) == 1; }, 20s)) << j.log_tail(40);
    std::string box;
    ASSERT_TRUE(wait_for(
        [&] { return !(box = orvane::testkit::chomp(j.names("Launch at login").out)).empty(); },
        20s))
        << j.accessible_tree();
    box = box.substr(0, box.find('\n'));
    ASSERT_TRUE(j.press("check box:" + box).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return entries(autostart) == 1; }, 20s)) << j.log_tail(40);
    const auto found = orvane::testkit::run_command(camera_app + "gst-inspect-1.0 orvanevcamsrc 2>&1");
    ASSERT_TRUE(found.ok()) << found.out;
  });

  j.step("the user asks for a factory reset and confirms it", [&] {
    ASSERT_TRUE(j.press("push button:Factory reset").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Erase everything and restart").ok()) << j.accessible_tree();
  });

  j.step("the program comes back with a new identity and the earlier log", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string now = host_id(j.app().data());
          return !now.empty() && now != first;
        },
        60s))
        << j.log_tail(40);
    ASSERT_TRUE(j.matching("Orvane Settings").ok()) << j.accessible_tree();
    // The log folder is not part of the data: the earlier run's last word is still there.
    EXPECT_NE(j.app().log().find("factory reset: app data erased, restarting"), std::string::npos);
  });

  j.step("no camera plug-in of the user's and no autostart entry are left", [&] {
    EXPECT_EQ(entries(plugins), 0u);
    EXPECT_EQ(entries(autostart), 0u);
    const auto found = orvane::testkit::run_command(camera_app + "gst-inspect-1.0 orvanevcamsrc 2>&1");
    EXPECT_EQ(found.out.find(plugins.string()), std::string::npos) << found.out;
    EXPECT_FALSE(found.ok()) << found.out;
    EXPECT_TRUE(j.matching("Not set up").ok()) << j.accessible_tree();
  });
}

}  // namespace
