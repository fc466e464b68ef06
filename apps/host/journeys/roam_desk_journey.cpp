// The roam desk on the Settings page: a fresh program shows its desk with no computer paired
// yet and pointer crossing off; switching pointer crossing on there stores the switch, and the
// desk task, laying the desk out again, shows it on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

TEST(Journey, TheRoamDeskIsShownOnTheSettingsPageAndPointerCrossingIsSwitchedOn) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();
  const auto row = [&] { return orvane::journeys::setting_row(j, "roam_crossing"); };

  j.step("the Settings page shows the desk", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return j.matching(R"(No computer is paired with this one yet\.)").ok(); }, 30s))
        << j.accessible_tree();
    EXPECT_EQ(chomp(j.checked("check box:Pointer crossing").out), "off");
  });

  j.step("the operator switches pointer crossing on", [&] {
    ASSERT_TRUE(j.press("check box:Pointer crossing").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return row() == "true"; }, 10s)) << row() << j.log_tail(40);
  });

  j.step("the desk, read again, shows it on", [&] {
    EXPECT_TRUE(
        wait_for([&] { return chomp(j.checked("check box:Pointer crossing").out) == "on"; }, 10s))
        << j.accessible_tree();
  });
}

}  // namespace
