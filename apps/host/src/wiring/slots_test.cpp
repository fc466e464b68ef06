#include "wiring/slots.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane;

// Slots live at namespace scope, as in the program.
wiring::Slot<std::function<int(int)>> doubler{"test.doubler"};
wiring::Slot<std::function<void()>> waiting_slot{"test.waiting"};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(WiringSlots, AFilledSlotCallsWhatItHoldsAndAScopedFillPutsBackThePrevious) {
  EXPECT_FALSE(doubler.filled());
  EXPECT_FALSE(doubler.get());
  doubler.fill([](int x) { return 2 * x; });
  ASSERT_TRUE(doubler.filled());
  EXPECT_EQ(doubler.get()(21), 42);
  {
    wiring::ScopedFill fake(doubler, std::function<int(int)>([](int) { return -1; }));
    EXPECT_EQ(doubler.get()(21), -1);
  }
  EXPECT_EQ(doubler.get()(21), 42);
  doubler.clear();
  EXPECT_FALSE(doubler.filled());
  EXPECT_TRUE(contains(wiring::slot_names(), "test.doubler"));
}

TEST(WiringSlots, TheCheckSortsEverySlotByWhetherItIsFilledAndListed) {
  struct Case {
    bool fill_doubler;
    std::vector<std::string_view> listed;
    bool ok;
    const char* doubler_in;  // "filled", "waiting", "forgotten", "listed_but_filled"
  };
  const Case cases[] = {
      {true, {"test.waiting"}, true, "filled"},
      {false, {"test.waiting", "test.doubler"}, true, "waiting"},
      {false, {"test.waiting"}, false, "forgotten"},
      {true, {"test.waiting", "test.doubler", "test.gone"}, false, "listed_but_filled"},
  };
  for (const Case& c : cases) {
    if (c.fill_doubler) {
      doubler.fill([](int x) { return x; });
    } else {
      doubler.clear();
    }
    // Only the two slots of this file are looked at; the rest of the program's slots are
    // not linked into this test.
    const wiring::SlotCheck check = wiring::check_slots(c.listed);
    const std::string in = c.doubler_in;
    EXPECT_EQ(contains(check.filled, "test.doubler"), in == "filled") << in;
    EXPECT_EQ(contains(check.waiting, "test.doubler"), in == "waiting") << in;
    EXPECT_EQ(contains(check.forgotten, "test.doubler"), in == "forgotten") << in;
    EXPECT_EQ(contains(check.listed_but_filled, "test.doubler"), in == "listed_but_filled") << in;
    EXPECT_TRUE(contains(check.waiting, "test.waiting")) << in;
    EXPECT_FALSE(contains(check.waiting, "test.gone")) << in;
    EXPECT_EQ(check.ok(), c.ok) << in;
  }
  doubler.clear();
}

}  // namespace
