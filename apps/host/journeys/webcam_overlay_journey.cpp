// The webcam overlay's choices from the Settings page: switching the overlay on stores the
// whole normalised record in the settings row, which the store shows as written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "orvane/testkit/journey.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

TEST(Journey, TheWebcamOverlayIsSwitchedOnOnTheSettingsPageAndKeptInTheStore) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {});
  const fs::path store = j.app().data() / "store.sqlite";
  const auto row = [&] {
    return chomp(run_command("sqlite3 '" + store.string() +
                             "' \"SELECT value FROM settings WHERE key='webcam_overlay'\"")
                     .out);
  };

  j.step("the operator switches the webcam overlay on", [&] {
    const std::string box = "check box:Show the webcam in recordings";
    ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s));
  });

  j.step("the store holds the whole record as written", [&] {
    const std::string want =
        R"({"enabled":true,"deviceId":null,"corner":"bottom-right","size":0.22,)"
        R"("shape":"rounded","opacity":1.0})";
    EXPECT_TRUE(wait_for([&] { return row() == want; }, 20s)) << row();
  });
}

}  // namespace
