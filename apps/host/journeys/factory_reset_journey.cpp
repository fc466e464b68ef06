// The factory reset on the Settings page: the user confirms it, the program erases its
// data and comes back as new, with another host identity; the log of the earlier run stays.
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
}

}  // namespace
