// The input grab over the in-memory holder: delivery verdicts, the escape chord, the
// watchdog's end reasons and the try-out commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "local_input/grab.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::local_input {
namespace {

using platform::HoldRecord;

struct GrabRig {
  std::shared_ptr<platform::MemoryInputHolder> holder =
      std::make_shared<platform::MemoryInputHolder>();
  std::shared_ptr<platform::MemoryRawInput> input = std::make_shared<platform::MemoryRawInput>();
  std::mutex mu;
  std::vector<GrabEvent> seen;
  std::atomic<int> answer{0};

  GrabSystem sys() {
    GrabSystem s;
    s.holder = holder;
    s.input = input;
    s.tick = std::chrono::milliseconds(5);
    return s;
  }
  std::shared_ptr<InputGrab> hold(std::optional<std::chrono::microseconds> limit = std::nullopt) {
    auto held = InputGrab::hold(
        sys(),
        [this](const GrabEvent& e) -> std::uint8_t {
          std::lock_guard lock(mu);
          seen.push_back(e);
          return static_cast<std::uint8_t>(answer.load());
        },
        limit);
    return std::get<std::shared_ptr<InputGrab>>(held);
  }
  static HoldRecord key(std::uint16_t vkey, bool down, std::uint16_t scan = 0,
                        bool extended = false, bool injected = false) {
    HoldRecord r;
    r.kind = HoldRecord::Kind::key;
    r.key = {scan, vkey, !down, extended};
    r.injected = injected;
    return r;
  }
  static HoldRecord button(std::uint32_t b, bool down) {
    HoldRecord r;
    r.kind = HoldRecord::Kind::button;
    r.button = b;
    r.down = down;
    return r;
  }
};

TEST(InputGrabTest, TheFourModifierChordEndsTheGrabAndIsSwallowed) {
  GrabRig rig;
  auto grab = rig.hold();
  EXPECT_EQ(rig.holder->push(GrabRig::key(0x10, true, 0x2A)), 0);
  EXPECT_EQ(rig.holder->push(GrabRig::key(0x11, true, 0x1D)), 0);
  EXPECT_EQ(rig.holder->push(GrabRig::key(0x12, true, 0x38)), 0);
  EXPECT_EQ(rig.holder->push(GrabRig::key(0x5B, true, 0x7D, true)), 0);
  EXPECT_FALSE(grab->active());
  EXPECT_EQ(grab->end_reason(), GrabEnd::chord);
  EXPECT_FALSE(rig.holder->push(GrabRig::key(0x41, true)).has_value());  // input is back
  std::lock_guard lock(rig.mu);
  ASSERT_EQ(rig.seen.size(), 3u);
  EXPECT_EQ(rig.seen[0].key, "Shift");
  EXPECT_EQ(rig.seen[1].key, "Control");
  EXPECT_EQ(rig.seen[2].key, "Alt");
}

TEST(InputGrabTest, TranslatesKeysButtonsWheelAndMoves) {
  GrabRig rig;
  auto grab = rig.hold();
  rig.holder->push(GrabRig::key(0x41, true, 0x1E));
  rig.holder->push(GrabRig::key(0x41, true, 0x1E));
  rig.holder->push(GrabRig::key(0x0D, true, 0x60, true));
  rig.holder->push(GrabRig::key(0x20, true));
  rig.holder->push(GrabRig::button(3, true));
  rig.holder->push(GrabRig::button(9, false));
  rig.holder->push(GrabRig::button(4, true));
  rig.holder->push(GrabRig::button(7, true));
  HoldRecord move;
  move.kind = HoldRecord::Kind::move;
  move.dx = 3;
  move.dy = -2;
  rig.holder->push(move);
  std::lock_guard lock(rig.mu);
  ASSERT_EQ(rig.seen.size(), 9u);
  EXPECT_EQ(rig.seen[0].key, "a");
  EXPECT_FALSE(rig.seen[0].repeat);
  EXPECT_TRUE(rig.seen[1].repeat);
  EXPECT_EQ(rig.seen[2].key, "Enter");
  EXPECT_EQ(rig.seen[3].key, " ");
  EXPECT_EQ(rig.seen[4].button, 2);
  EXPECT_EQ(rig.seen[5].button, 5);
  EXPECT_FALSE(rig.seen[5].down);
  EXPECT_EQ(rig.seen[6].kind, GrabEvent::Kind::scroll);
  EXPECT_EQ(rig.seen[6].dy, 48);
  EXPECT_EQ(rig.seen[7].dx, -48);
  EXPECT_EQ(rig.seen[8].kind, GrabEvent::Kind::move);
  EXPECT_EQ(rig.seen[8].dx, 3);
  EXPECT_EQ(grab->swallowed(), 9u);
}

TEST(InputGrabTest, RightShiftWhileLeftShiftIsHeldGivesNoEventButIsSwallowed) {
  GrabRig rig;
  auto grab = rig.hold();
  rig.holder->push(GrabRig::key(0x10, true, 0x2A));
  EXPECT_EQ(rig.holder->push(GrabRig::key(0x10, true, 0x36)), 0);
  std::lock_guard lock(rig.mu);
  EXPECT_EQ(rig.seen.size(), 1u);
  EXPECT_EQ(grab->swallowed(), 2u);
}

TEST(InputGrabTest, InjectedInputPassesAndLetThroughAndGoneVerdicts) {
  GrabRig rig;
  auto grab = rig.hold();
  EXPECT_EQ(rig.holder->push(GrabRig::key(0x41, true, 0x1E, false, true)), 1);
  EXPECT_EQ(grab->swallowed(), 0u);
  rig.answer = 1;
  EXPECT_EQ(rig.holder->push(GrabRig::button(1, true)), 1);
  EXPECT_TRUE(grab->active());
  rig.answer = 2;
  EXPECT_EQ(rig.holder->push(GrabRig::button(1, false)), 1);
  EXPECT_EQ(grab->end_reason(), GrabEnd::sink);
  grab->release(GrabEnd::deadline);
  EXPECT_EQ(grab->finish(), GrabEnd::sink);  // the first reason stays
}

TEST(InputGrabTest, WatchdogLetsGoOfAWedgedSinkAndAfterTheDeadlineAndIdle) {
  {
    GrabRig rig;
    auto sys = rig.sys();
    sys.wedged = std::chrono::microseconds(20'000);
    std::atomic<bool> unblock{false};
    auto grab = std::get<std::shared_ptr<InputGrab>>(InputGrab::hold(
        sys,
        [&](const GrabEvent&) -> std::uint8_t {
          testkit::wait_for([&] { return unblock.load(); }, std::chrono::seconds(10),
                            std::chrono::milliseconds(1));
          return 0;
        },
        std::nullopt));
    std::thread hook([&] { rig.holder->push(GrabRig::button(1, true)); });
    EXPECT_TRUE(testkit::wait_for([&] { return !grab->active(); }));
    unblock = true;
    hook.join();
    EXPECT_EQ(grab->end_reason(), GrabEnd::wedged);
  }
  {
    GrabRig rig;
    auto grab = rig.hold(std::chrono::microseconds(30'000));
    EXPECT_TRUE(testkit::wait_for([&] { return !grab->active(); }));
    EXPECT_EQ(grab->end_reason(), GrabEnd::deadline);
  }
  {
    GrabRig rig;
    auto sys = rig.sys();
    sys.idle = std::chrono::microseconds(30'000);
    auto grab = std::get<std::shared_ptr<InputGrab>>(
        InputGrab::hold(sys, [](const GrabEvent&) -> std::uint8_t { return 0; }, std::nullopt));
    EXPECT_TRUE(testkit::wait_for([&] { return !grab->active(); }));
    EXPECT_EQ(grab->end_reason(), GrabEnd::idle);
  }
}

TEST(InputGrabTest, RefusedHoldAndDroppingTheGrabLetsGo) {
  GrabRig rig;
  rig.holder->fail_holds(true);
  auto refused = InputGrab::hold(rig.sys(), {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<GrabRefusal>(refused));
  EXPECT_EQ(grab_refusal_text(std::get<GrabRefusal>(refused)),
            "Orvane has not been allowed to watch this computer's input");
  rig.holder->fail_holds(false);
  auto grab = rig.hold();
  EXPECT_TRUE(rig.holder->held());
  grab.reset();
  EXPECT_FALSE(rig.holder->held());
}

TEST(GrabTryOutTest, ClampsCountsAndReportsTheEnd) {
  GrabRig rig;
  GrabTryOut tryout(rig.sys());
  EXPECT_EQ(tryout.state().dump(),
            R"({"supported":true,"armed":false,"swallowed":0,"remaining":0,"ended":null})");
  EXPECT_EQ(tryout.start(600), std::nullopt);
  auto armed = tryout.state();
  EXPECT_EQ(armed["armed"], true);
  EXPECT_GT(armed["remaining"].get<double>(), 59.0);
  EXPECT_LE(armed["remaining"].get<double>(), 60.0);
  EXPECT_EQ(tryout.start(5), "the input is already being held");
  rig.holder->push(GrabRig::key(0x41, true));
  rig.holder->push(GrabRig::button(1, true));
  EXPECT_EQ(tryout.state()["swallowed"], 2);
  tryout.stop();
  EXPECT_EQ(tryout.state().dump(),
            R"({"supported":true,"armed":false,"swallowed":2,"remaining":0,"ended":"it was stopped"})");
  EXPECT_EQ(tryout.start(0), std::nullopt);
  auto one = tryout.state();
  EXPECT_LE(one["remaining"].get<double>(), 1.0);
  EXPECT_TRUE(testkit::wait_for([&] { return tryout.state()["armed"] == false; }));
  EXPECT_EQ(tryout.state()["ended"], "the time was up");
}

TEST(GrabTest, ModifierKeyChangesPressesThenReleasesInOrder) {
  using P = std::vector<std::pair<std::string_view, bool>>;
  EXPECT_EQ(modifier_key_changes(platform::kModAlt, platform::kModShift | platform::kModCmd),
            (P{{"Shift", true}, {"Meta", true}, {"Alt", false}}));
  EXPECT_TRUE(modifier_key_changes(platform::kModCtrl, platform::kModCtrl).empty());
}

TEST(InputGrabTest, TheCursorIsPinnedWhileHeldAndFreedOnRelease) {
  GrabRig rig;
  auto pin = std::make_shared<platform::MemoryCursorPin>(platform::PinPoint{500, 400});
  auto sys = rig.sys();
  sys.link = std::make_shared<MouseLink>(pin);
  auto grab = std::get<std::shared_ptr<InputGrab>>(
      InputGrab::hold(sys, [](const GrabEvent&) -> std::uint8_t { return 0; }, std::nullopt));
  EXPECT_EQ(pin->confined(), (platform::PinPoint{500, 400}));
  // The watchdog pins it again at its ticks.
  ASSERT_TRUE(testkit::wait_for([&] { return pin->calls().size() >= 3; }));
  grab->release(GrabEnd::dropped);
  EXPECT_FALSE(sys.link->linked());
  EXPECT_EQ(pin->confined(), std::nullopt);
  EXPECT_EQ(pin->calls().back(), "lift");
  grab->release(GrabEnd::dropped);
  const auto calls = pin->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "lift"), 1);
}

TEST(InputGrabTest, AMouseLinkThatCannotPinStaysLinked) {
  auto pin = std::make_shared<platform::MemoryCursorPin>(platform::PinPoint{10, 20});
  MouseLink unreadable(pin);
  pin->fail_position(true);
  EXPECT_FALSE(unreadable.link());
  EXPECT_TRUE(unreadable.linked());
  unreadable.relink();  // no point was read: nothing to pin again
  EXPECT_TRUE(pin->calls().empty());
  unreadable.unlink();
  pin->fail_position(false);
  pin->fail_confine(true);
  MouseLink refused(pin);
  EXPECT_FALSE(refused.link());
  pin->fail_confine(false);
  refused.relink();  // the next tick pins it
  EXPECT_EQ(pin->confined(), (platform::PinPoint{10, 20}));
  EXPECT_TRUE(refused.link());  // already linked
}

}  // namespace
}  // namespace orvane::local_input
