#include "hub/input/input.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/a11y_focus/a11y_focus.hpp"

namespace orvane::hub {
namespace input_tests {

using namespace std::chrono_literals;
using platform::FocusRect;
using testing::HubHarness;
using testing::pending;

TEST(InputFocusTest, ChangesAreJudgedWithAOnePixelTolerance) {
  const InputFocus base{FocusRect{10, 20, 100, 30}, 42u, true};
  struct Case {
    const char* name;
    InputFocus next;
    bool changed;
  };
  const Case cases[] = {
      {"same", base, false},
      {"moved 1.0", {FocusRect{11, 19, 101, 29}, 42u, true}, false},
      {"moved 1.5", {FocusRect{11.5, 20, 100, 30}, 42u, true}, true},
      {"taller by 1.5", {FocusRect{10, 20, 100, 31.5}, 42u, true}, true},
      {"no rectangle", {std::nullopt, 42u, true}, true},
      {"other process", {FocusRect{10, 20, 100, 30}, 43u, true}, true},
      {"no process", {FocusRect{10, 20, 100, 30}, std::nullopt, true}, true},
      {"not editable", {FocusRect{10, 20, 100, 30}, 42u, false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(focus_changed(base, c.next), c.changed);
  }
  EXPECT_FALSE(focus_changed(InputFocus{}, InputFocus{}));
}

TEST(InputFocusTest, OnlyAnEditableElementIsReported) {
  platform::FocusedElement password{true, FocusRect{1, 2, 3, 4}, 7u, true, true};
  EXPECT_EQ(focus_from_probe(password), (InputFocus{FocusRect{1, 2, 3, 4}, 7u, true}));
  platform::FocusedElement empty_rect{true, std::nullopt, 7u, true, false};
  EXPECT_EQ(focus_from_probe(empty_rect), (InputFocus{std::nullopt, 7u, true}));
  platform::FocusedElement button{true, FocusRect{1, 2, 3, 4}, 7u, false, false};
  EXPECT_EQ(focus_from_probe(button), InputFocus{});
  EXPECT_EQ(focus_from_probe(platform::FocusedElement{}), InputFocus{});
}

// The memory probe, with its reads counted: the watcher compares and sends what one read
// gave before it reads again.
class CountingProbe : public platform::FocusProbe {
 public:
  void set(platform::FocusedElement element) { inner_.set(element); }
  platform::FocusedElement focused_element() override {
    ++reads_;
    return inner_.focused_element();
  }
  int reads() const { return reads_.load(); }
  // Waits until a whole round of the watcher has run since this call.
  bool round_done() {
    const int now = reads_.load();
    return testkit::wait_for([&] { return reads_.load() >= now + 2; });
  }

 private:
  platform::MemoryFocusProbe inner_;
  std::atomic<int> reads_{0};
};

// Waits for the next message of the input-focus channel.
std::optional<InputFocus> next_focus(base::BroadcastReceiver<InputFocus>& rx) {
  auto r = rx.recv_for(3s);
  if (!r.has_value()) return std::nullopt;
  return *r.value;
}

TEST(InputFocusWatcherTest, SendsTheFocusedFieldWhenItChangesAndNothingWhileInputIsOff) {
  HubHarness h;
  auto hub = h.open();
  auto probe = std::make_shared<CountingProbe>();
  probe->set({true, FocusRect{10, 10, 200, 24}, 99u, true, false});
  auto rx = hub->channels().input_focus.subscribe();
  FocusWatcher watcher = start_input_focus_watcher(hub, probe, 10ms);
  ASSERT_TRUE(watcher.running());

  // The input switch is off: nothing editable is seen, and that is no change (a message
  // sent meanwhile would also come before the one awaited below).
  EXPECT_EQ(pending(rx), 0);
  EXPECT_FALSE(hub->input().editable_focus());

  ASSERT_TRUE(hub->settings().set_host_switch(HostSwitch::input, true).ok());
  auto seen = next_focus(rx);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, (InputFocus{FocusRect{10, 10, 200, 24}, 99u, true}));
  EXPECT_TRUE(hub->input().editable_focus());
  EXPECT_EQ(hub->input().focus_record(), (FocusRect{10, 10, 200, 24}));
  EXPECT_EQ(hub->input().focused_process_id(), 99u);

  probe->set({true, FocusRect{11, 10, 200, 24}, 99u, true, false});  // one pixel: no news
  ASSERT_TRUE(probe->round_done());
  EXPECT_EQ(pending(rx), 0);
  EXPECT_EQ(hub->input().focus_record(), (FocusRect{11, 10, 200, 24}));  // but stored

  probe->set({true, FocusRect{12.5, 10, 200, 24}, 99u, true, false});
  seen = next_focus(rx);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->rect->x, 12.5);

  ASSERT_TRUE(hub->settings().set_host_switch(HostSwitch::input, false).ok());
  seen = next_focus(rx);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, InputFocus{});
  EXPECT_EQ(hub->input().focus_record(), std::nullopt);
  EXPECT_EQ(hub->input().focused_process_id(), std::nullopt);

  watcher.stop();
  EXPECT_FALSE(watcher.running());
}

// While the input switch is off the watcher reads nothing at all; the switch turned on
// starts the readings without any look of its own in between, turned off stops them.
TEST(InputFocusWatcherTest, ReadsNothingWhileInputIsOffAndStartsWhenItIsTurnedOn) {
  HubHarness h;
  auto hub = h.open();
  auto probe = std::make_shared<CountingProbe>();
  probe->set({true, FocusRect{5, 5, 80, 20}, 7u, true, false});
  auto rx = hub->channels().input_focus.subscribe();
  FocusWatcher watcher = start_input_focus_watcher(hub, probe, 10ms);
  ASSERT_TRUE(watcher.running());
  EXPECT_FALSE(watcher.reading());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe->reads(), 0);

  ASSERT_TRUE(hub->settings().set_host_switch(HostSwitch::input, true).ok());
  auto seen = next_focus(rx);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, (InputFocus{FocusRect{5, 5, 80, 20}, 7u, true}));
  EXPECT_TRUE(watcher.reading());

  ASSERT_TRUE(hub->settings().set_host_switch(HostSwitch::input, false).ok());
  seen = next_focus(rx);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, InputFocus{});
  ASSERT_TRUE(testkit::wait_for([&] { return !watcher.reading(); }, 3s, 5ms));
  const int reads = probe->reads();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe->reads(), reads);
  EXPECT_FALSE(hub->input().editable_focus());
  watcher.stop();
  EXPECT_FALSE(watcher.running());
}

struct CountingDriver : InputDriver {
  void report_injection(bool) override { ++reports; }
  int reports = 0;
};

TEST(InputHandleTest, TheDefaultDriverTellsSessionsWhenInjectionStopsOrResumesWorking) {
  HubHarness h;
  auto hub = h.open();
  auto rx = hub->channels().input_switch.subscribe();
  EXPECT_TRUE(hub->input().input_slot_empty());
  SessionInputHandle handle = hub->input().session_input_handle();
  EXPECT_EQ(handle.kind, 3);
  EXPECT_EQ(handle.value32, 0u);
  EXPECT_EQ(handle.value16, 512);
  ASSERT_TRUE(handle.driver);

  // The pages hear of each real change on the switch's own event, with the switch's value.
  auto page_events = [&] {
    std::vector<std::string> seen;
    for (const auto& e : h.sink->take()) {
      if (e.name == "input:changed") seen.push_back(e.payload);
    }
    return seen;
  };
  handle.driver->report_injection(true);  // as it was: no notice
  EXPECT_EQ(pending(rx), 0);
  EXPECT_TRUE(page_events().empty());
  handle.driver->report_injection(false);
  handle.driver->report_injection(false);
  EXPECT_TRUE(hub->input().injection_down());
  EXPECT_EQ(pending(rx), 1);
  EXPECT_EQ(page_events(), std::vector<std::string>{R"({"enabled":false})"});
  // Two sessions reporting at once give one notice per real change.
  SessionInputHandle other = hub->input().session_input_handle();
  std::thread a([&] { handle.driver->report_injection(true); });
  std::thread b([&] { other.driver->report_injection(true); });
  a.join();
  b.join();
  EXPECT_FALSE(hub->input().injection_down());
  EXPECT_EQ(pending(rx), 1);
  EXPECT_EQ(page_events().size(), 1u);

  auto driver = std::make_shared<CountingDriver>();
  EXPECT_TRUE(hub->input().install_driver(driver));
  EXPECT_FALSE(hub->input().install_driver(std::make_shared<CountingDriver>()));
  EXPECT_FALSE(hub->input().input_slot_empty());
  hub->input().session_input_handle().driver->report_injection(false);
  EXPECT_EQ(driver->reports, 1);
  EXPECT_FALSE(hub->input().injection_down());
}

}  // namespace input_tests
}  // namespace orvane::hub
