// The injector over the recording pointer input and made-up sources.
#include <gtest/gtest.h>

#include "local_input/injector.hpp"

namespace orvane::local_input {
namespace {

class FakeTargets : public InjectionTargets {
 public:
  bool front = true;
  bool focus = true;
  std::vector<std::string> posted;
  std::optional<base::RealRect> display_rect(std::string_view source) override {
    if (source == "display:1") return base::RealRect{0, 0, 1920, 1080};
    return std::nullopt;
  }
  std::optional<Window> window_rect(std::string_view source) override {
    if (source == "window:7") return Window{{100, 100, 400, 300}, 42};
    return std::nullopt;
  }
  bool in_front(std::string_view) override { return front; }
  std::optional<std::string_view> check_click_target(std::string_view, double, double) override {
    return std::nullopt;
  }
  bool has_focus_target(std::string_view) override { return focus; }
  bool post_key(std::string_view, std::uint32_t keysym) override {
    posted.push_back("key " + std::to_string(keysym));
    return true;
  }
  bool post_character(std::string_view, char32_t c) override {
    posted.push_back("char " + std::to_string(static_cast<std::uint32_t>(c)));
    return true;
  }
};

struct Rig {
  std::shared_ptr<platform::MemoryPointerInput> input =
      std::make_shared<platform::MemoryPointerInput>();
  std::shared_ptr<FakeTargets> targets = std::make_shared<FakeTargets>();
  InjectionSystem sys;
  InjectorState st;
  Rig() {
    sys.targets = targets;
    sys.open_synthesis = [this]() -> Result<std::shared_ptr<platform::PointerInput>> {
      return std::shared_ptr<platform::PointerInput>(input);
    };
  }
  std::optional<KeyOutcome> run(InputRequest r) { return perform_request(sys, st, r); }
};

request::Pointer pointer(std::string source, double x, double y, std::uint16_t buttons) {
  request::Pointer p;
  p.source = std::move(source);
  p.sample.x = x;
  p.sample.y = y;
  p.sample.buttons = buttons;
  return p;
}

TEST(InjectorTest, PointerSamplesMoveClampAndPressButtons) {
  Rig rig;
  rig.run(pointer("display:1", 1.4, 0.5, 1));
  rig.run(pointer("display:1", 0.25, 0.5, 1 | 2));
  rig.run(pointer("display:1", 0.25, 0.5, 0));
  rig.run(pointer("display:9", 0.25, 0.5, 1));  // no such source: dropped
  EXPECT_EQ(rig.input->moves(),
            (std::vector<platform::PointerPoint>{{1920, 540}, {480, 540}, {480, 540}}));
  EXPECT_EQ(rig.input->actions(), (std::vector<std::string>{"button 1 down", "button 3 down",
                                                            "button 1 up", "button 3 up"}));
}

TEST(InjectorTest, ScrollAndZoomCarryTheirFractions) {
  Rig rig;
  request::Scroll s{"display:1", 0.5, 0.5, 0, 0.02};
  rig.run(s);
  EXPECT_TRUE(rig.input->turns().empty());
  rig.run(s);
  ASSERT_EQ(rig.input->turns().size(), 1u);
  EXPECT_EQ(rig.input->turns()[0].notches, -1);  // wheel data +120: away from the user
  EXPECT_NEAR(rig.st.scroll_carry_y, -0.2, 1e-9);
  request::Zoom z{"display:1", 0.5, 0.5, 0.04};
  rig.run(z);
  EXPECT_EQ(rig.input->turns().size(), 1u);
  rig.run(z);
  ASSERT_EQ(rig.input->turns().size(), 2u);
  EXPECT_EQ(rig.input->turns()[1].notches, -1);
  EXPECT_NEAR(rig.st.zoom_carry, 0.6, 1e-9);
  EXPECT_EQ(rig.input->actions(), (std::vector<std::string>{"key 0xffe3 down", "key 0xffe3 up"}));
}

TEST(InjectorTest, ChordsHeldKeysAndReleaseAll) {
  Rig rig;
  EXPECT_EQ(rig.run(request::Key{"a", true, false, false, false, std::nullopt}), 0);
  EXPECT_EQ(rig.run(request::Key{"Foo", false, false, false, false, std::nullopt}), 0);
  EXPECT_EQ(rig.run(request::Key{"", false, false, false, false, std::nullopt}), 0);
  // A character on its own is typed (its Shift level chosen there); with Control held it is
  // the shortcut's key.
  EXPECT_EQ(rig.run(request::Key{"J", false, false, false, false, std::nullopt}), 0);
  rig.run(request::HeldKey{"Shift", true});
  rig.run(request::HeldKey{"Shift", true});
  rig.run(request::HeldKey{"x", true});
  EXPECT_EQ(rig.st.held_keys.size(), 2u);
  rig.run(pointer("display:1", 0.5, 0.5, 4));
  rig.run(request::ReleaseAll{});
  EXPECT_TRUE(rig.st.held_keys.empty());
  EXPECT_EQ(rig.st.held_buttons, 0);
  EXPECT_EQ(
      rig.input->actions(),
      (std::vector<std::string>{"key 0xffe3 down", "key 0x61 down", "key 0x61 up", "key 0xffe3 up",
                                "text J", "key 0xffe1 down", "key 0xffe1 down", "key 0x78 down",
                                "button 2 down", "key 0x78 up", "key 0xffe1 up", "button 2 up"}));
}

TEST(InjectorTest, KeyNamesMap) {
  using K = KeyIdentity::Kind;
  EXPECT_EQ(map_key_name(" ")->kind, K::space);
  EXPECT_EQ(map_key_name("OS")->kind, K::meta);
  EXPECT_EQ(map_key_name("F20")->kind, static_cast<K>(static_cast<int>(K::f1) + 19));
  EXPECT_FALSE(map_key_name("F21"));
  EXPECT_FALSE(map_key_name("F0"));
  EXPECT_EQ(map_key_name("\xF0\x9F\x98\x80")->ch, U'\U0001F600');
  EXPECT_FALSE(map_key_name("ab"));
  EXPECT_FALSE(map_key_name("enter"));  // case matters
}

TEST(InjectorTest, WindowPressesGoToTheTreeFirst) {
  Rig rig;
  std::vector<std::string> asked;
  bool takes = true;
  auto ask = [&](std::string what) {
    return [&, what](std::string_view source, double x, double y) {
      asked.push_back(what + " " + std::string(source) + " " + std::to_string(int(x)) + "," +
                      std::to_string(int(y)));
      return takes;
    };
  };
  rig.sys.act_at = ask("press");
  rig.sys.open_menu_at = ask("menu");
  rig.sys.refresh_tree = [&](std::string_view source) {
    asked.push_back("refresh " + std::string(source));
  };
  const std::string w = "window:7";
  rig.run(pointer(w, 0.5, 0.5, 1));  // taken by the tree: no pointer input
  rig.run(pointer(w, 0.5, 0.5, 0));
  rig.run(pointer(w, 0.25, 0.5, 2));
  rig.run(pointer(w, 0.25, 0.5, 0));
  EXPECT_TRUE(rig.input->moves().empty());
  EXPECT_TRUE(rig.input->actions().empty());
  takes = false;  // nothing there: the gesture is replayed as pixel input
  rig.run(pointer(w, 0.5, 0.5, 1));
  rig.run(pointer(w, 0.5, 0.5, 0));
  EXPECT_EQ(asked, (std::vector<std::string>{"press window:7 300,250", "refresh window:7",
                                             "menu window:7 200,250", "refresh window:7",
                                             "press window:7 300,250"}));
  EXPECT_EQ(rig.input->actions(), (std::vector<std::string>{"button 1 down", "button 1 up"}));
}

TEST(InjectorTest, BackgroundedWindowsGetPostedKeysAndCharacters) {
  Rig rig;
  rig.targets->front = false;
  const std::string w = "window:7";
  EXPECT_EQ(rig.run(request::Key{"Enter", true, false, false, false, w}), 1);
  EXPECT_EQ(rig.run(request::Key{"a", false, true, false, false, w}), 0);
  EXPECT_EQ(rig.run(request::Key{"Tab", false, true, false, false, w}), 2);
  EXPECT_EQ(rig.run(request::Key{"Tab", false, false, false, false, w}), 0);
  rig.run(request::Text{"h\xF0\x9F\x98\x80", w});
  rig.targets->focus = false;
  EXPECT_EQ(rig.run(request::Key{"b", false, false, false, false, w}), 3);
  EXPECT_EQ(rig.targets->posted,
            (std::vector<std::string>{"char 97", "key 65289", "char 104", "char 128512"}));
  EXPECT_TRUE(rig.input->actions().empty());
  // A pointer sample over a window source with no button pressed moves nothing.
  rig.run(pointer(w, 0.5, 0.5, 0));
  EXPECT_TRUE(rig.input->moves().empty());
}

TEST(InjectorTest, TheThreadAnswersRefusedKeysAndReleasesAtTheEnd) {
  Rig rig;
  rig.targets->front = false;
  base::Queue<InputRequest> q;
  std::vector<std::pair<KeyOutcome, std::string>> outcomes;
  q.push(request::HeldKey{"Alt", true});
  q.push(request::Key{"Enter", true, false, false, false, std::string("window:7")});
  q.close();
  run_input_injection(
      rig.sys, q, [&](KeyOutcome o, std::string s) { outcomes.emplace_back(o, s); },
      [](const PointerReport&) {});
  EXPECT_EQ(outcomes, (std::vector<std::pair<KeyOutcome, std::string>>{{1, "window:7"}}));
  EXPECT_EQ(rig.input->actions().back(), "key 0xffe9 up");
}

TEST(InjectorTest, DriftTurnsRelativeModeOnAndReleaseAllOff) {
  Rig rig;
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  rig.sys.now = [clock] { return *clock; };
  auto tracked = [&](double x, double y, std::optional<double> d = std::nullopt) {
    auto p = pointer("display:1", x, y, 0);
    p.tracked = true;
    p.sample.dx = d;
    p.sample.dy = d;
    return perform_pointer(rig.sys, rig.st, p);
  };
  EXPECT_EQ(tracked(0.5, 0.5), std::nullopt);
  EXPECT_EQ(tracked(0.5, 0.5), std::nullopt);  // the cursor stayed where it was put
  // Something else holds the cursor at (96, 108): reported once, then at most every 100 ms.
  rig.input->set_position({96, 108});
  auto first = tracked(0.5, 0.5);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (PointerReport{"display:1", std::pair{0.05, 0.1}, false}));
  rig.input->set_position({96, 108});
  *clock += std::chrono::milliseconds(50);
  EXPECT_EQ(tracked(0.5, 0.5), std::nullopt);
  rig.input->set_position({96, 108});
  *clock += std::chrono::milliseconds(60);
  auto third = tracked(0.5, 0.5, 0.01);  // the third drifting sample in a row
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, (PointerReport{"display:1", std::pair{0.05, 0.1}, true}));
  EXPECT_TRUE(relative_pointer_mode());
  // Relative mode: a tracked move with movement pushes the pointer instead of placing it.
  const auto moves = rig.input->moves().size();
  tracked(0.5, 0.5, 0.01);
  EXPECT_EQ(rig.input->actions().back(), "push 19 11");
  EXPECT_EQ(rig.input->moves().size(), moves);
  rig.run(request::ReleaseAll{});
  EXPECT_FALSE(relative_pointer_mode());
  EXPECT_EQ(rig.st.tracking.source, std::nullopt);
}

// The drift check's edges: a cursor within 2 pixels of where injection left it has not
// moved, 3 pixels is a move; the right and bottom edges lie inside the source, a cursor
// beyond them is not placed; an unreadable cursor and an untracked thread report nothing.
TEST(InjectorTest, TheDriftCheckEdges) {
  struct Case {
    const char* what;
    std::optional<platform::PointerPoint> cursor;  // none: the position cannot be read
    std::optional<PointerReport> expected;
  };
  const std::vector<Case> cases = {
      {"2 pixels is no move", platform::PointerPoint{12, 12}, std::nullopt},
      {"3 pixels is a move", platform::PointerPoint{13, 10},
       PointerReport{"display:1", std::pair{13.0 / 1920, 10.0 / 1080}, false}},
      {"the far corner is inside", platform::PointerPoint{1920, 1080},
       PointerReport{"display:1", std::pair{1.0, 1.0}, false}},
      {"beyond the display nothing is placed", platform::PointerPoint{1921, 10}, std::nullopt},
      {"an unreadable cursor is no move", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.st.tracking.source = "display:1";
    rig.st.tracking.last_point = {10, 10};
    if (c.cursor) {
      rig.input->set_position(*c.cursor);
    } else {
      rig.input->fail_position("no pointer");
    }
    EXPECT_EQ(pointer_in_source(rig.sys, rig.st), c.expected) << c.what;
    EXPECT_FALSE(relative_pointer_mode()) << c.what;
  }
  Rig untracked;
  untracked.input->set_position({500, 500});
  EXPECT_EQ(pointer_in_source(untracked.sys, untracked.st), std::nullopt);
  EXPECT_TRUE(untracked.input->actions().empty());
}

TEST(InjectorTest, ACapturedCursorIsReportedByTheThread) {
  Rig rig;
  rig.sys.cursor_captured = [] { return true; };
  base::Queue<InputRequest> q;
  auto p = pointer("display:1", 0.5, 0.5, 0);
  p.tracked = true;
  q.push(p);
  q.push(p);
  q.close();
  std::vector<PointerReport> reports;
  run_input_injection(rig.sys, q, nullptr, [&](const PointerReport& r) { reports.push_back(r); });
  EXPECT_EQ(reports, (std::vector<PointerReport>{{std::nullopt, std::nullopt, true}}));
  EXPECT_FALSE(relative_pointer_mode());  // the thread's end released everything
}

// The thread says once whether this computer takes the input it synthesises: the first
// request that needs the synthesis sets it up, and a failure is not tried again.
TEST(InjectorTest, TheThreadSaysOnceWhetherTheInputSynthesisCouldBeSetUp) {
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "the synthesis opens" : "the synthesis fails");
    Rig rig;
    int tries = 0;
    rig.sys.open_synthesis = [&]() -> Result<std::shared_ptr<platform::PointerInput>> {
      ++tries;
      if (!opens) return base::fail("the X server has no XTest extension");
      return std::shared_ptr<platform::PointerInput>(rig.input);
    };
    base::Queue<InputRequest> q;
    q.push(request::Key{"a", false, false, false, false, std::nullopt});
    q.push(pointer("display:1", 0.5, 0.5, 1));
    q.push(request::Text{"hi", std::nullopt});
    q.close();
    std::vector<bool> heard;
    run_input_injection(rig.sys, q, nullptr, nullptr, [&](bool works) { heard.push_back(works); });
    EXPECT_EQ(heard, std::vector<bool>{opens});
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(rig.input->actions().empty(), !opens);
  }
}

}  // namespace
}  // namespace orvane::local_input
