// Signing in to the cloud from the Settings page, against the stand-in cloud (real HTTPS
// with a test CA that the program is told to trust).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "orvane/json/value.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

TEST(Journey, TheUserSignsInToTheCloudFromTheSettingsPageAndSeesTheAccount) {
  orvane::testkit::TempDir cloud_dir{"orvane-journey-cloud"};
  orvane::testkit::LineChild cloud(
      {"/usr/bin/python3", ORVANE_CLOUD_STANDIN, cloud_dir.path().string()});
  auto started = orvane::json::parse(cloud.read_line(30s));
  ASSERT_TRUE(started.ok() && started->contains("port")) << "the stand-in cloud did not start";
  const std::string origin = "https://127.0.0.1:" + std::to_string((*started)["port"].get<int>());

  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  // The cloud's address and the CA it is trusted under come from the environment; the
  // browser the sign-in page would open is a command that does nothing.
  j.start({}, {{"ORVANE_CLOUD_API", origin},
               {"SSL_CERT_FILE", (cloud_dir.path() / "ca.pem").string()},
               {"BROWSER", "true"}});

  j.step("the Settings page offers to sign in", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("Not signed in").ok(); }, 60s))
        << j.accessible_tree();
  });

  j.step("the user presses Sign in", [&] {
    const auto pressed = j.press("push button:Sign in to Orvane Cloud");
    ASSERT_TRUE(pressed.ok()) << pressed.out << j.accessible_tree();
  });

  j.step("the page shows the account once the code is approved", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("Signed in as ada@example\\.org.*").ok(); }, 40s))
        << j.accessible_tree();
    EXPECT_TRUE(j.press("push button:Sign out of Orvane Cloud").ok());
    EXPECT_TRUE(wait_for([&] { return j.matching("Not signed in").ok(); }, 20s));
  });
}

// Remote access through the cloud: online once switched on while signed in, and off within
// two seconds of signing out, before the relay has said anything.
TEST(Journey, SigningOutTurnsTheCloudRelayOffAtOnce) {
  orvane::testkit::TempDir cloud_dir{"orvane-journey-cloud"};
  orvane::testkit::LineChild cloud(
      {"/usr/bin/python3", ORVANE_CLOUD_STANDIN, cloud_dir.path().string()});
  auto started = orvane::json::parse(cloud.read_line(30s));
  ASSERT_TRUE(started.ok() && started->contains("port")) << "the stand-in cloud did not start";
  const std::string origin = "https://127.0.0.1:" + std::to_string((*started)["port"].get<int>());

  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_CLOUD_API", origin},
               {"SSL_CERT_FILE", (cloud_dir.path() / "ca.pem").string()},
               {"BROWSER", "true"}});

  j.step("the user signs in", [&] {
    ASSERT_TRUE(wait_for([&] { return j.press("push button:Sign in to Orvane Cloud").ok(); }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching("Signed in as ada@example\\.org.*").ok(); }, 40s))
        << j.accessible_tree();
  });

  j.step("remote access goes online", [&] {
    ASSERT_TRUE(j.press("check box:Remote access through Orvane Cloud").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching("Relay: Online").ok(); }, 30s))
        << j.accessible_tree();
  });

  j.step("signing out turns the relay off within two seconds", [&] {
    // The cloud is slow to revoke the key: the sign-out does not wait for it.
    const auto slow = orvane::testkit::run_command(
        "curl -s --cacert " + orvane::testkit::shell_quoted((cloud_dir.path() / "ca.pem").string()) +
        " -X POST -d '{\"revoke_wait\": 8}' " + origin + "/_control/config");
    ASSERT_TRUE(slow.ok()) << slow.out;
    // The relay's line is watched from before the press, so that the time a screen reader
    // takes to start and to walk the page is not counted.
    const auto watch = j.watch_text("Relay: Off", "Relay: .*");
    ASSERT_EQ(watch->read_line(60s), "ready") << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Sign out of Orvane Cloud").ok());
    const auto pressed = std::chrono::steady_clock::now();
    const std::string seen = watch->read_line(30s);
    ASSERT_TRUE(seen.starts_with("seen ")) << seen << j.accessible_tree();
    const std::chrono::duration<double> seen_at(std::stod(seen.substr(5)));
    EXPECT_LT(seen_at - pressed.time_since_epoch(), 2s);
    EXPECT_TRUE(j.matching("Not signed in").ok());
  });
}

}  // namespace
