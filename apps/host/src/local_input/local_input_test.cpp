// The pointer events, the mouse tap, the key tap, the modifier watcher and the crop
// windows' pointer follow, over the in-memory raw input.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "local_input/crop_follow.hpp"
#include "local_input/key_tap.hpp"
#include "local_input/modifiers.hpp"
#include "local_input/mouse_tap.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/pointer_input/injected_ledger.hpp"

namespace orvane::local_input {
namespace {

using platform::RawKeyRecord;
using platform::RawMouseRecord;
using Kind = PointerEvent::Kind;

class LinesInput : public platform::MemoryRawInput {
 public:
  std::uint32_t lines = 3;
  std::uint32_t wheel_lines() override { return lines; }
};

std::vector<PointerEvent> events_of(const RawMouseRecord& r, LinesInput& input,
                                    ClickCounter& counter) {
  std::vector<PointerEvent> out;
  emit_pointer_events(r, counter, input, [&](PointerEvent e) { out.push_back(e); });
  return out;
}

TEST(PointerEventsTest, RecordsBecomeEventsInTableOrder) {
  struct Case {
    RawMouseRecord record;
    std::uint32_t lines;
    std::vector<std::tuple<Kind, std::uint8_t, double, double>> want;  // kind, button, dx, dy
  };
  const std::vector<Case> cases = {
      {{0, 0, 0x1 | 0x2, 0, 0, false}, 3, {{Kind::down, 0, 0, 0}, {Kind::up, 0, 0, 0}}},
      {{0, 0, 0x40, 0, 0, false}, 3, {{Kind::down, 3, 0, 0}}},
      {{0, 0, 0x200, 0, 0, false}, 3, {{Kind::up, 3, 0, 0}}},
      {{0, 0, 0x4 | 0x10, 0, 0, false}, 3, {{Kind::down, 1, 0, 0}, {Kind::down, 2, 0, 0}}},
      {{0, 0, 0x400, 0, 120, false}, 3, {{Kind::scroll, 0, 0, -3}}},
      {{0, 0, 0x800, 0, 120, false}, 3, {{Kind::scroll, 0, 3, 0}}},
      {{0, 0, 0x400, 0, 120, false}, 0xFFFFFFFFu, {{Kind::scroll, 0, 0, -12}}},
      {{0, 0, 0x400, 0, 120, false}, 0, {{Kind::scroll, 0, 0, -3}}},
      {{5, 7, 0, 0, 0, false}, 3, {}},  // motion only
  };
  for (const auto& c : cases) {
    LinesInput input;
    input.lines = c.lines;
    input.set_cursor(std::pair{10, 20});
    input.set_keyboard_state({0x04, true});
    ClickCounter counter;
    const auto got = events_of(c.record, input, counter);
    ASSERT_EQ(got.size(), c.want.size()) << c.record.buttons;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, std::get<0>(c.want[i]));
      EXPECT_EQ(got[i].button, std::get<1>(c.want[i]));
      EXPECT_EQ(got[i].dx, std::get<2>(c.want[i]));
      EXPECT_EQ(got[i].dy, std::get<3>(c.want[i]));
      EXPECT_EQ(got[i].x, 10);
      EXPECT_EQ(got[i].y, 20);
      EXPECT_EQ(got[i].mods, platform::kModCtrl | platform::kModCaps);
      EXPECT_FALSE(got[i].by_client);
    }
  }
}

TEST(PointerEventsTest, NoCursorDropsTheRecord) {
  LinesInput input;
  input.set_cursor(std::nullopt);
  ClickCounter counter;
  EXPECT_TRUE(events_of({0, 0, 0x1, 0, 0, false}, input, counter).empty());
}

TEST(PointerEventsTest, ClicksCountWithinTimeAndRectangleOfOneButton) {
  LinesInput input;
  ClickCounter c;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(count_click(c, input, 0, 100, 100, t0), 1u);
  EXPECT_EQ(count_click(c, input, 0, 101, 101, t0 + std::chrono::milliseconds(100)), 2u);
  EXPECT_EQ(count_click(c, input, 0, 101, 101, t0 + std::chrono::milliseconds(200)), 3u);
  EXPECT_EQ(count_click(c, input, 1, 101, 101, t0 + std::chrono::milliseconds(250)), 1u);
  EXPECT_EQ(count_click(c, input, 0, 101, 101, t0 + std::chrono::milliseconds(300)), 1u);
  EXPECT_EQ(count_click(c, input, 0, 110, 101, t0 + std::chrono::milliseconds(350)), 1u);
  EXPECT_EQ(count_click(c, input, 0, 110, 101, t0 + std::chrono::milliseconds(900)), 1u);
}

TEST(MouseTapTest, ButtonsAreNamedAndAnyOtherIsOther) {
  EXPECT_EQ(button_name(0), "primary");
  EXPECT_EQ(button_name(1), "secondary");
  EXPECT_EQ(button_name(2), "middle");
  EXPECT_EQ(button_name(7), "other");
}

TEST(MouseTapTest, WatcherRunsWhileTheTapHasSubscribers) {
  auto input = std::make_shared<LinesInput>();
  auto tap = std::make_shared<MouseTap>(input);
  EXPECT_FALSE(tap->watching());
  {
    auto a = tap->subscribe();
    auto b = tap->subscribe();
    EXPECT_TRUE(tap->watching());
    input->push_mouse({0, 0, 0x1, 0, 0, false});
    input->push_mouse({0, 0, 0x1, 0, 0, false});
    for (auto* sub : {&a, &b}) {
      auto first = sub->receiver().recv_for(std::chrono::seconds(10));
      auto second = sub->receiver().recv_for(std::chrono::seconds(10));
      ASSERT_TRUE(first.has_value() && second.has_value());
      EXPECT_EQ(first.value->clicks, 1u);
      EXPECT_EQ(second.value->clicks, 2u);
    }
    { auto moved = std::move(a); }
    EXPECT_TRUE(tap->watching());
  }
  EXPECT_FALSE(tap->watching());
  EXPECT_EQ(input->watchers(), 0u);
  auto again = tap->subscribe();
  EXPECT_TRUE(tap->watching());
  input->push_mouse({0, 0, 0x1, 0, 0, false});
  auto fresh = again.receiver().recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh.value->clicks, 1u);  // a fresh counter
}

TEST(MouseTapTest, RecordingDropsEventsWhilePausedAndStampsTheClock) {
  auto input = std::make_shared<LinesInput>();
  RecordingPointerSink sink;
  sink.paused = std::make_shared<std::atomic<bool>>(true);
  sink.clock = [] { return std::optional<double>(2.5); };
  struct Got {
    std::mutex mu;
    std::vector<PointerEvent> events;
  };
  auto got = std::make_shared<Got>();
  sink.record = [got](const PointerEvent& e) {
    std::lock_guard lock(got->mu);
    got->events.push_back(e);
  };
  auto watch = subscribe_recording(input, sink);
  ASSERT_NE(watch, nullptr);
  input->push_mouse({0, 0, 0x1, 0, 0, false});
  input->push_mouse({0, 0, 0x2, 0, 0, false});
  std::this_thread::sleep_for(std::chrono::milliseconds(0));
  testkit::wait_for([&] { return input->watchers() == 1; });
  sink.paused->store(false);
  input->push_mouse({0, 0, 0x4, 0, 0, false});
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(got->mu);
    return !got->events.empty();
  }));
  watch.reset();
  std::lock_guard lock(got->mu);
  ASSERT_FALSE(got->events.empty());
  EXPECT_EQ(got->events.back().button, 1);
  EXPECT_EQ(got->events.back().t, 2.5);
}

// ---- keys ----

TEST(KeyTapStateTest, SidesPressesAndRepeats) {
  KeyTapState s;
  EXPECT_EQ(track_key_state(s, {0x36, 0x10, false, false}), KeyKind::modifier);
  EXPECT_EQ(s.sides, 0x02);
  EXPECT_EQ(track_key_state(s, {0x1D, 0x11, false, true}), KeyKind::modifier);
  EXPECT_EQ(s.sides, 0x0A);
  EXPECT_EQ(track_key_state(s, {0x1E, 0x41, false, false}), KeyKind::press);
  EXPECT_EQ(track_key_state(s, {0x1E, 0x41, false, false}), KeyKind::repeat);
  EXPECT_EQ(track_key_state(s, {0x1E, 0x41, true, false}), KeyKind::release);
  EXPECT_EQ(track_key_state(s, {0x36, 0x10, true, false}), KeyKind::modifier);
  EXPECT_EQ(s.sides, 0x08);
  EXPECT_EQ(key_name(0x0D, true), "enter");
  EXPECT_EQ(key_name(0x0D, false), "return");
  EXPECT_EQ(key_name(0x83, false), "f20");
  EXPECT_FALSE(key_name(0x41, false));
  EXPECT_EQ(modifier_names(platform::kModCaps | platform::kModCtrl | platform::kModCmd |
                           platform::kModShift | platform::kModAlt | platform::kModFn),
            (std::vector<std::string>{"cmd", "shift", "alt", "ctrl", "fn", "caps"}));
  EXPECT_FALSE(may_spell(std::nullopt, {"ctrl"}));
  EXPECT_TRUE(may_spell("space", {"shift"}));
  EXPECT_FALSE(may_spell("escape", {}));
}

struct TapEvents {
  std::mutex mu;
  std::vector<KeyTapEvent> events;
  KeyTapHandler handler() {
    return [this](const KeyTapEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    };
  }
};

TEST(KeyTapTest, StartsFromTheHeldModifiersAndStampsEveryReport) {
  auto input = std::make_shared<platform::MemoryRawInput>();
  input->set_keyboard_state({0x04, false});  // left Control already down
  TapEvents got;
  auto paused = std::make_shared<std::atomic<bool>>(true);
  auto tap = KeyTap::start(
      input, got.handler(), [] { return std::optional<double>(4.0); }, paused);
  ASSERT_NE(tap, nullptr);
  input->push_key({0x2A, 0x10, false, false});  // left Shift while paused: held, not handed on
  ASSERT_TRUE(testkit::wait_for([&] { return input->watchers() == 1; }));
  input->push_key({0x2A, 0x10, false, false});
  paused->store(false);
  input->push_key({0x1F, 0x53, false, false});
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(got.mu);
    return !got.events.empty() && got.events.back().code == 0x53;
  }));
  tap.reset();
  std::lock_guard lock(got.mu);
  const auto& e = got.events.back();
  EXPECT_EQ(e.kind, KeyKind::press);
  EXPECT_EQ(e.mods, platform::kModCtrl | platform::kModShift);
  EXPECT_EQ(e.make_code, 0x1F);
  EXPECT_EQ(e.t, 4.0);
  EXPECT_FALSE(e.name);
}

TEST(KeyTapTest, RefusedWatcherGivesNoTap) {
  auto input = std::make_shared<platform::MemoryRawInput>();
  input->refuse_subscriptions(true);
  EXPECT_EQ(KeyTap::start(
                input, [](const KeyTapEvent&) {}, {}, nullptr),
            nullptr);
}

// ---- modifiers ----

struct Emitted {
  std::mutex mu;
  std::vector<json::Value> payloads;
  std::size_t size() {
    std::lock_guard lock(mu);
    return payloads.size();
  }
};

TEST(ModifierWatcherTest, OnEmitsAtOnceChangesFollowAndOffStopsThem) {
  auto input = std::make_shared<platform::MemoryRawInput>();
  auto emitted = std::make_shared<Emitted>();
  ModifierWatcher watcher(
      input,
      [emitted](const json::Value& v) {
        std::lock_guard lock(emitted->mu);
        emitted->payloads.push_back(v);
      },
      [](const std::string&) { return true; }, std::chrono::milliseconds(5));
  watcher.watch_modifier_keys("main", true);
  ASSERT_EQ(emitted->size(), 1u);
  EXPECT_EQ(emitted->payloads[0].dump(), R"({"cmd":false,"ctrl":false,"alt":false,"shift":false})");
  input->set_keyboard_state({0x80, false});  // right Super
  ASSERT_TRUE(testkit::wait_for([&] { return emitted->size() == 2; }));
  {
    std::lock_guard lock(emitted->mu);
    EXPECT_EQ(emitted->payloads[1]["cmd"], true);
  }
  watcher.watch_modifier_keys("main", false);
  input->set_keyboard_state({0x01, false});
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(emitted->size(), 2u);
}

TEST(ModifierWatcherTest, GoneWindowsLeaveTheWatchedSet) {
  auto input = std::make_shared<platform::MemoryRawInput>();
  std::atomic<bool> exists{true};
  ModifierWatcher watcher(
      input, [](const json::Value&) {}, [&](const std::string&) { return exists.load(); },
      std::chrono::milliseconds(5));
  watcher.watch_modifier_keys("a", true);
  watcher.watch_modifier_keys("a", true);
  EXPECT_EQ(watcher.watching(), 1u);
  exists = false;
  EXPECT_TRUE(testkit::wait_for([&] { return watcher.watching() == 0; }));
}

// ---- crop follow ----

class FakeCropWindows : public CropWindows {
 public:
  std::mutex mu;
  std::vector<bool> alts;
  std::vector<std::string> focused;
  std::set<std::string> visible_labels;
  void emit_crop_alt(bool down) override {
    std::lock_guard lock(mu);
    alts.push_back(down);
  }
  std::optional<std::string> display_at(std::int32_t x, std::int32_t) override {
    return x < 100 ? "display:1" : "display:2";
  }
  bool exists(const std::string& label) override {
    return label == "crop:display:1" || label == "crop:display:2";
  }
  bool visible(const std::string& label, std::chrono::milliseconds) override {
    std::lock_guard lock(mu);
    return visible_labels.count(label) != 0;
  }
  void focus(const std::string& label) override {
    std::lock_guard lock(mu);
    focused.push_back(label);
  }
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mu);
    return f();
  }
};

TEST(CropFollowTest, AltOnceThenChangesFocusPerArrivalAndANewSurfaceEndsIt) {
  auto input = std::make_shared<platform::MemoryRawInput>();
  auto windows = std::make_shared<FakeCropWindows>();
  windows->visible_labels = {"crop:display:1"};
  input->set_cursor(std::pair{50, 50});
  auto thread = start_crop_pointer_follow(windows, input, std::chrono::milliseconds(5));
  ASSERT_TRUE(testkit::wait_for(
      [&] { return windows->locked([&] { return windows->focused.size() == 1; }); }));
  input->set_cursor(std::pair{150, 50});  // display 2 is not visible yet
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  windows->locked([&] {
    windows->visible_labels.insert("crop:display:2");
    return 0;
  });
  ASSERT_TRUE(testkit::wait_for(
      [&] { return windows->locked([&] { return windows->focused.size() == 2; }); }));
  input->set_keyboard_state({0x10, false});
  ASSERT_TRUE(testkit::wait_for(
      [&] { return windows->locked([&] { return windows->alts.size() == 2; }); }));
  input->set_cursor(std::pair{50, 50});
  ASSERT_TRUE(testkit::wait_for(
      [&] { return windows->locked([&] { return windows->focused.size() == 3; }); }));
  windows->locked([&] {
    EXPECT_EQ(windows->alts, (std::vector<bool>{false, true}));
    EXPECT_EQ(windows->focused,
              (std::vector<std::string>{"crop:display:1", "crop:display:2", "crop:display:1"}));
    return 0;
  });
  advance_crop_generation();
  thread.stop();
}

// This program's own injected input is not the local hand; another program's synthesised
// input and a real mouse are.
TEST(LocalHand, InjectedRecordsAreLeftOut) {
  platform::MemoryRawInput input;
  std::mutex mu;
  std::vector<std::pair<bool, double>> seen;
  auto watch = watch_local_hand(input, "roam-own-hand", [&](bool down, double d) {
    std::lock_guard lock(mu);
    seen.emplace_back(down, d);
  });
  ASSERT_TRUE(watch);
  platform::RawMouseRecord ours{3, -4, 0, 0, 0, false, true};
  platform::note_faked(platform::FakedKind::motion, 0, true);
  input.push_mouse(ours);                                                   // ours: left out
  input.push_mouse(ours);                                                   // another program's
  input.push_mouse(platform::RawMouseRecord{0, 0, 0, 0, 0, false, false});  // nothing moved
  platform::note_faked(platform::FakedKind::button, 1, true);
  input.push_mouse(platform::RawMouseRecord{0, 0, 0x1, 0, 0, false, true});   // our press
  input.push_mouse(platform::RawMouseRecord{0, 0, 0x1, 0, 0, false, false});  // a real press
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return seen.size() >= 2;
  }));
  watch.reset();
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::pair<bool, double>>{{false, 7.0}, {true, 0.0}}));
}

}  // namespace
}  // namespace orvane::local_input
