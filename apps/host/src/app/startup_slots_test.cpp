// The start-up check of the late links: every slot is named, and one left empty without
// being listed as waiting fails the check.
#include "app/startup_slots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "orvane/testkit/log_capture.hpp"

namespace {

using namespace orvane;

wiring::Slot<std::function<void()>> linked{"test.startup.linked"};
wiring::Slot<std::function<void()>> forgotten{"test.startup.forgotten"};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(StartupSlots, EverySlotIsListedAndAForgottenOneFailsTheCheck) {
  testkit::LogCapture logs;
  linked.fill([] {});
  forgotten.clear();
  struct Case {
    bool fill_forgotten;
    bool forgotten_in_errors;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    if (c.fill_forgotten) forgotten.fill([] {});
    const std::size_t filled_lines = logs.count("slot filled");
    const std::size_t empty_lines = logs.count("slot left empty");
    const wiring::SlotCheck check = app::check_startup_slots();
    // Each slot of the program is sorted into exactly one of the lists.
    const auto names = wiring::slot_names();
    const std::size_t sorted = check.filled.size() + check.waiting.size() +
                               check.forgotten.size() + check.listed_but_filled.size();
    EXPECT_EQ(sorted, names.size());
    EXPECT_TRUE(contains(check.filled, "test.startup.linked"));
    EXPECT_EQ(contains(check.forgotten, "test.startup.forgotten"), c.forgotten_in_errors);
    if (c.forgotten_in_errors) {
      EXPECT_FALSE(check.ok());
    }
    // One line per filled slot and per forgotten one.
    EXPECT_EQ(logs.count("slot filled") - filled_lines, check.filled.size());
    EXPECT_EQ(logs.count("slot left empty") - empty_lines, check.forgotten.size());
    EXPECT_EQ(logs.count("slots checked"), c.fill_forgotten ? 2u : 1u);
  }
  linked.clear();
  forgotten.clear();
}

}  // namespace
