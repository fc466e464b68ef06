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

}  // namespace
