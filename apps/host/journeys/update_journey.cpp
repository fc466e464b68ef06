// An update offered by the feed, checked for when the Settings page opens: the banner and the
// preferences show the offered version, and the banner's restart and update asks for the
// install, whose refusal the page shows. The feed is a loopback HTTPS stand-in with a test CA
// that the program is told to trust.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

TEST(Journey, TheSettingsPageShowsTheVersionThatTheUpdateFeedOffers) {
  orvane::testkit::TempDir feed_dir{"orvane-journey-update-feed"};
  orvane::testkit::LineChild feed({"/usr/bin/python3", ORVANE_UPDATE_FEED_STANDIN,
                                   feed_dir.path().string(), ORVANE_CLOUD_STANDIN_DIR});
  auto started = orvane::json::parse(feed.read_line(30s));
  ASSERT_TRUE(started.ok() && started->contains("port")) << "the stand-in feed did not start";
  const std::string origin = "https://127.0.0.1:" + std::to_string((*started)["port"].get<int>());
  // An offer for every platform, its signature not even Base64: nothing could be installed.
  orvane::json::Value doc = orvane::json::Value::object();
  doc["version"] = "99.1.0";
  doc["notes"] = "A version from the journey's feed.";
  doc["url"] = origin + "/installer.bin";
  doc["signature"] = "%%%";
  ASSERT_TRUE(
      orvane::base::write_file_atomic(feed_dir.path() / "files" / "installer.bin", "bytes").ok());
  ASSERT_TRUE(orvane::base::write_file_atomic(feed_dir.path() / "files" / "latest-linux.json",
                                              orvane::json::write(doc))
                  .ok());

  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_UPDATE_FEED", origin + "/latest-{{target}}.json"},
               {"SSL_CERT_FILE", (feed_dir.path() / "ca.pem").string()}});

  j.step("the banner shows the offered version without the user asking", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("Orvane 99\\.1\\.0 is available\\.").ok(); }, 60s))
        << j.accessible_tree();
  });

  j.step("the preferences show the offer too", [&] {
    EXPECT_TRUE(j.matching("Version 99\\.1\\.0 is available \\(this is .*\\)\\.").ok())
        << j.accessible_tree();
    EXPECT_TRUE(j.matching("A version from the journey's feed\\.").ok()) << j.accessible_tree();
  });

  j.step("restart and update from the banner asks for the install and shows its refusal", [&] {
    const auto pressed = j.press("push button:Restart and update to 99.1.0");
    ASSERT_TRUE(pressed.ok()) << pressed.out << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return j.matching("the signature must be a valid Base64 text").ok(); }, 60s))
        << j.accessible_tree() << j.log_tail(40);
  });
}

}  // namespace
