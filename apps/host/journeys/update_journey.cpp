// An update offered by the feed, checked for when the Settings page opens: the banner and the
// preferences show the offered version, and the banner's restart and update asks for the
// install, whose refusal the page shows. The feed is a loopback HTTPS stand-in with a test CA
// that the program is told to trust.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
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

namespace {

// A package of Orvane at `version`, made with dpkg-deb from one file, and its minisign
// signature's text (Base64), signed with the secret key in `keys`.
struct SignedPackage {
  std::string bytes;
  std::string signature;
};
SignedPackage signed_package(const fs::path& work, const fs::path& keys, const std::string& version) {
  const fs::path tree = work / ("tree-" + version);
  fs::create_directories(tree / "DEBIAN");
  fs::create_directories(tree / "usr/share/doc/orvane");
  std::ofstream(tree / "usr/share/doc/orvane/README") << "Orvane " << version << "\n";
  std::ofstream(tree / "DEBIAN/control")
      << "Package: orvane\nVersion: " << version << "\nArchitecture: all\n"
      << "Maintainer: Orvane <packages@orvane.invalid>\nDescription: the journey's update\n";
  const fs::path deb = work / ("orvane_" + version + ".deb");
  const auto built = orvane::testkit::run_command(
      "dpkg-deb --root-owner-group --build " + orvane::testkit::shell_quoted(tree.string()) + " " +
      orvane::testkit::shell_quoted(deb.string()) + " 2>&1");
  EXPECT_TRUE(built.ok()) << built.out;
  const auto signed_ = orvane::testkit::run_command(
      "minisign -S -s " + orvane::testkit::shell_quoted((keys / "test.key").string()) + " -m " +
      orvane::testkit::shell_quoted(deb.string()) + " -x " +
      orvane::testkit::shell_quoted(deb.string() + ".minisig") + " </dev/null 2>&1");
  EXPECT_TRUE(signed_.ok()) << signed_.out;
  return {orvane::testkit::file_text(deb),
          orvane::base::base64_encode(orvane::testkit::file_text(deb.string() + ".minisig"))};
}

}  // namespace

// A newer package of Orvane signed with the feed's key: with one byte changed it is refused
// with the signature's text and nothing is handed over; whole, it is handed to the package
// manager (here a stand-in for pkexec that keeps what it was given and answers as a dismissed
// password prompt does), and the page says the package manager did not install it.
TEST(Journey, ASignedNewerPackageIsHandedToThePackageManagerAndATamperedOneIsRefused) {
  orvane::testkit::TempDir work{"orvane-journey-update-package"};
  const fs::path keys = work.path() / "keys";
  fs::create_directories(keys);
  const auto made = orvane::testkit::run_command(
      "minisign -G -W -p " + orvane::testkit::shell_quoted((keys / "test.pub").string()) + " -s " +
      orvane::testkit::shell_quoted((keys / "test.key").string()) + " </dev/null 2>&1");
  ASSERT_TRUE(made.ok()) << made.out;
  const SignedPackage package = signed_package(work.path(), keys, "99.1.0");
  ASSERT_FALSE(package.bytes.empty());

  // The stand-in for pkexec, first on the program's PATH.
  const fs::path stubs = work.path() / "bin";
  const fs::path handed = work.path() / "handed-over.txt";
  fs::create_directories(stubs);
  {
    std::ofstream stub(stubs / "pkexec");
    stub << "#!/bin/sh\n"
         << "{ echo \"$*\"; dpkg-deb --field \"$4\" Package Version; } > "
         << orvane::testkit::shell_quoted(handed.string()) << "\nexit 126\n";
  }
  fs::permissions(stubs / "pkexec", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);

  const fs::path feed_dir = work.path() / "feed";
  fs::create_directories(feed_dir);
  orvane::testkit::LineChild feed({"/usr/bin/python3", ORVANE_UPDATE_FEED_STANDIN,
                                   feed_dir.string(), ORVANE_CLOUD_STANDIN_DIR});
  auto started = orvane::json::parse(feed.read_line(30s));
  ASSERT_TRUE(started.ok() && started->contains("port")) << "the stand-in feed did not start";
  const std::string origin = "https://127.0.0.1:" + std::to_string((*started)["port"].get<int>());
  orvane::json::Value doc = orvane::json::Value::object();
  doc["version"] = "99.1.0";
  doc["url"] = origin + "/orvane_99.1.0_all.deb";
  doc["signature"] = package.signature;
  ASSERT_TRUE(orvane::base::write_file_atomic(feed_dir / "files" / "latest-linux.json",
                                              orvane::json::write(doc))
                  .ok());
  std::string tampered = package.bytes;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  ASSERT_TRUE(
      orvane::base::write_file_atomic(feed_dir / "files" / "orvane_99.1.0_all.deb", tampered).ok());

  const std::string path = stubs.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_UPDATE_FEED", origin + "/latest-{{target}}.json"},
               {"ORVANE_UPDATE_PUBKEY",
                orvane::base::base64_encode(orvane::testkit::file_text(keys / "test.pub"))},
               {"SSL_CERT_FILE", (feed_dir / "ca.pem").string()},
               {"PATH", path}});

  j.step("the banner offers the newer version", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("Orvane 99\\.1\\.0 is available\\.").ok(); }, 60s))
        << j.accessible_tree();
  });

  j.step("a package with one byte changed is refused by its signature and not handed over", [&] {
    const auto pressed = j.press("push button:Restart and update to 99.1.0");
    ASSERT_TRUE(pressed.ok()) << pressed.out << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return j.matching("the signature does not match the download").ok(); }, 60s))
        << j.accessible_tree() << j.log_tail(40);
    EXPECT_FALSE(fs::exists(handed)) << orvane::testkit::file_text(handed);
  });

  j.step("the package whole is handed to apt-get through pkexec", [&] {
    ASSERT_TRUE(orvane::base::write_file_atomic(feed_dir / "files" / "orvane_99.1.0_all.deb",
                                                package.bytes)
                    .ok());
    const auto pressed = j.press("push button:Restart and update to 99.1.0");
    ASSERT_TRUE(pressed.ok()) << pressed.out << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return fs::exists(handed) && fs::file_size(handed) > 0; }, 60s))
        << j.log_tail(40);
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::file_text(handed).find("99.1.0") != std::string::npos; }, 10s));
    const std::string given = orvane::testkit::file_text(handed);
    EXPECT_NE(given.find("apt-get install --yes /"), std::string::npos) << given;
    EXPECT_NE(given.find("orvane-update.deb\n"), std::string::npos) << given;
    EXPECT_NE(given.find("Package: orvane\nVersion: 99.1.0"), std::string::npos) << given;
    ASSERT_TRUE(wait_for(
        [&] {
          return j.matching("the package manager did not install the update \\(exit status 126\\)")
              .ok();
        },
        60s))
        << j.accessible_tree() << j.log_tail(40);
  });
}
