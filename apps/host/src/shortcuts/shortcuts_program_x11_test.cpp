// The built program on a private display: the leader chord typed with xdotool reaches the
// Settings page as "shortcut:leader-armed", and after the page stores another keychord the
// new chord does. The leader keys that the Settings page sends on load are live once the
// chord arms, and "R" joins them when the screen-recording experiment is switched on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::wait_for;

// Logged by the program each time the leader mode ends (timed out, or a key released).
constexpr const char* kEnded = "leader mode ended";

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ShortcutsProgram, TheTypedLeaderChordReachesThePageAndFollowsTheSetting) {
  orvane::testkit::ProgramInstance app;
  const fs::path script = app.home() / "page.js";
  // Each arming is logged; the second asks for another keychord.
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    let armed = 0;
    b.listen("shortcut:leader-armed", () => {
      armed += 1;
      log("armed " + armed);
      if (armed === 1) {
        b.invoke("set_shortcuts", { keychord: "Ctrl+Alt+K" }).then(
            () => log("keychord stored"), (e) => log("error " + JSON.stringify(e)));
      }
    });
    log("listening");
  })();)JS";
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  ASSERT_GE(app.pid(), 0);
  auto log = [&] { return app.log(); };
  auto type = [](const char* keys) {
    return std::system((std::string("xdotool key ") + keys).c_str()) == 0;
  };

  ASSERT_TRUE(wait_for([&] { return log().find("test-result listening") != std::string::npos; }))
      << app.output();
  // The shortcuts are registered at the end of start-up; type until the page hears it.
  ASSERT_TRUE(wait_for([&] {
    return type("ctrl+shift+space") &&
           wait_for([&] { return log().find("test-result armed 1") != std::string::npos; }, 1s);
  })) << log();
  ASSERT_TRUE(wait_for([&] {
    return log().find("test-result keychord stored") != std::string::npos;
  })) << log();
  // Once the leader mode has ended the old chord is dead and the new one arms.
  ASSERT_TRUE(wait_for([&] { return count(log(), kEnded) >= 1; })) << log();
  const std::size_t ended = count(log(), kEnded);
  ASSERT_TRUE(type("ctrl+shift+space"));
  ASSERT_TRUE(type("ctrl+alt+k"));
  ASSERT_TRUE(wait_for([&] { return log().find("test-result armed 2") != std::string::npos; }))
      << log();
  // Nothing else armed until this arming ended too.
  ASSERT_TRUE(wait_for([&] { return count(log(), kEnded) > ended; })) << log();
  EXPECT_EQ(count(log(), "test-result armed"), 2u) << log();
}

TEST(ShortcutsProgram, TheLeaderKeysOfTheSettingsPageAreLiveWhileArmed) {
  orvane::testkit::ProgramInstance app;
  const fs::path script = app.home() / "page.js";
  // The first "D" switches the screen-recording experiment on.
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    let recording = false;
    b.listen("shortcut:leader", (p) => {
      log("leader " + p.key + " " + p.phase);
      if (p.key === "D" && p.phase === "up" && !recording) {
        recording = true;
        b.invoke("set_experiment_enabled", { feature: "screen-recording", enabled: true }).then(
            () => log("recording on"), (e) => log("error " + JSON.stringify(e)));
      }
    });
    log("listening");
  })();)JS";
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  ASSERT_GE(app.pid(), 0);
  auto log = [&] { return app.log(); };
  auto type = [](const std::string& keys) {
    return std::system(("xdotool key " + keys).c_str()) == 0;
  };
  // Arms the leader mode and types `keys` until the page hears `heard`; once the leader
  // mode has timed out it starts again, as the keys go live a moment after the arming.
  auto arm_and_type = [&](const std::string& keys, const std::string& heard) {
    return wait_for([&] {
      const std::size_t ended = count(log(), kEnded);
      if (!type("ctrl+shift+space")) return false;
      const bool ok = wait_for(
          [&] {
            type(keys);
            return log().find("test-result " + heard) != std::string::npos;
          },
          1s, 250ms);
      if (!ok) wait_for([&] { return count(log(), kEnded) > ended; }, 5s);
      return ok;
    });
  };

  ASSERT_TRUE(wait_for([&] { return log().find("test-result listening") != std::string::npos; }))
      << app.output();
  // Without the experiment "R" is no leader key: it does not hold the mode, "D" does.
  ASSERT_TRUE(arm_and_type("r d", "leader D down")) << log();
  EXPECT_EQ(log().find("test-result leader R"), std::string::npos) << log();
  ASSERT_TRUE(wait_for([&] { return log().find("test-result recording on") != std::string::npos; }))
      << log();
  ASSERT_TRUE(arm_and_type("r", "leader R down")) << log();
}

}  // namespace
