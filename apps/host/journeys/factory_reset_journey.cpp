// The factory reset on the Settings page: the user confirms it, the program erases its
// data and comes back as new, with another host identity; the log of the earlier run stays.
// What it installed in the user's other folders goes too: the camera plug-in set up for
// camera applications and the entry that launched it at login. Nothing of the earlier run's
// processes stays under the new one either: neither its web views' nor the shell of a
// device's terminal lingers as a defunct child.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "remote_device.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::Device;
using orvane::journeys::member_text;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

// The host id in identity.json; empty while there is none.
std::string host_id(const fs::path& data) {
  auto v = orvane::json::parse(orvane::testkit::file_text(data / "identity.json"));
  if (!v.ok() || !v->is_object() || !v->contains("host_id")) return {};
  return (*v)["host_id"].get<std::string>();
}

// The program's child processes as ps lists them, by pid: their state letters and command.
std::map<int, std::string> children_of(pid_t program) {
  std::map<int, std::string> out;
  std::istringstream lines(
      orvane::testkit::run_command("ps --ppid " + std::to_string(program) + " -o pid=,stat=,comm=")
          .out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int pid = 0;
    std::string rest;
    if (fields >> pid && std::getline(fields >> std::ws, rest)) out[pid] = rest;
  }
  return out;
}

bool defunct(const std::string& state) { return !state.empty() && state[0] == 'Z'; }

TEST(Journey, AFactoryResetOnTheSettingsPageStartsOrvaneAgainAsNew) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  // A port the system picks: copies of the program running here may hold the standard ones.
  j.start({}, {{"ORVANE_PORT", "0"}});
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

  // A device with a shell of its own in a terminal of this computer.
  orvane::testkit::TempDir folder{"orvane-journey-factory-reset"};
  j.step("the operator turns terminals on", [&] {
    ASSERT_TRUE(j.press("check box:Terminals").ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return orvane::testkit::chomp(j.checked("check box:Terminals").out) == "on"; },
                 20s));
  });
  std::uint16_t port = 0;
  std::string code;
  j.step("the operator reads the pairing code off the page", [&] {
    ASSERT_TRUE(wait_for([&] { return (port = orvane::journeys::session_port(j)) != 0; }, 60s));
    code = orvane::journeys::read_pairing_code(j);
  });
  Device device(folder.path(), port, code);
  j.step("the device is let in and runs a command in a terminal of its own", [&] {
    ASSERT_TRUE(j.press("push button:Always allow").ok()) << j.accessible_tree() << device.out();
    device.command("run journey-tab echo journey-shell");
    ASSERT_TRUE(j.press("push button:Allow for this session").ok())
        << j.accessible_tree() << device.out();
    ASSERT_TRUE(wait_for(
        [&] {
          return device
              .first("terminal-output",
                     [](const orvane::json::Value& m) {
                       return member_text(m, "text").find("journey-shell") != std::string::npos;
                     })
              .has_value();
        },
        30s))
        << device.out();
  });
  const pid_t program = j.pid();
  // The earlier run's children: its web views' processes and the device's shell.
  const std::map<int, std::string> earlier = children_of(program);
  ASSERT_GE(earlier.size(), 2u);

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

  j.step("the program is the same process, and no child of the earlier run is left defunct", [&] {
    EXPECT_EQ(j.pid(), program);
    // Once each child of the earlier run has ended (gone, or defunct), none is defunct.
    std::map<int, std::string> now;
    ASSERT_TRUE(wait_for(
        [&] {
          now = children_of(program);
          for (const auto& [pid, was] : earlier)
            if (now.count(pid) != 0 && !defunct(now[pid])) return false;
          return true;
        },
        30s));
    for (const auto& [pid, is] : now) EXPECT_FALSE(defunct(is)) << pid << " " << is;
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
