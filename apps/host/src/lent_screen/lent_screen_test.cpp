// The lent-screen registry with recording window hooks.
#include "lent_screen/lent_screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "orvane/testkit/log_capture.hpp"

namespace orvane::lent_screen {
namespace {

struct Registry : ::testing::Test {
  LentScreens screens;
  std::vector<std::tuple<std::string, std::string, std::string>> events;  // label, event, JSON
  std::deque<std::function<void()>> work, main;
  std::vector<std::string> built, followed, closed;
  int drops = 0;
  bool build_ok = true;

  void SetUp() override {
    LentScreenWindows w;
    w.emit_to = [this](const std::string& label, std::string_view event, const json::Value& p) {
      events.emplace_back(label, std::string(event), json::write(p));
    };
    w.post_window_work = [this](base::stall::JobName, std::function<void()> job) {
      work.push_back(std::move(job));
      return true;
    };
    w.run_on_main = [this](base::stall::JobName, std::function<void()> job) {
      main.push_back(std::move(job));
      return true;
    };
    w.build_window = [this](const std::string& label, const std::string& page) {
      built.push_back(label + " " + page);
      return build_ok;
    };
    w.follow = [this](const std::string& label, const std::string& screen) {
      followed.push_back(label + " " + screen);
    };
    w.close_window = [this](const std::string& label) { closed.push_back(label); };
    w.drop_lent_pointer = [this] { ++drops; };
    screens.set_windows(std::move(w));
  }
  static void run(std::deque<std::function<void()>>& q) {
    while (!q.empty()) {
      auto job = std::move(q.front());
      q.pop_front();
      job();
    }
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::get<1>(e));
    return out;
  }
};

TEST_F(Registry, OpeningMakesTheWindowThatFollowsTheScreen) {
  screens.open("display:7", "Desk B");
  EXPECT_TRUE(built.empty());
  run(work);
  EXPECT_EQ(built, (std::vector<std::string>{"lent-screen:display:7 lent-screen.html"}));
  EXPECT_EQ(followed, (std::vector<std::string>{"lent-screen:display:7 display:7"}));
  EXPECT_EQ(json::write(screens.state_of_window("lent-screen:display:7")),
            R"({"shown":{"name":"Desk B","viewer":false,"from":null,"grow":false,"pip":true},)"
            R"("offer":null,"ice":[],"hidden":[]})");
}

TEST_F(Registry, ClosedBeforeTheWindowJobMakesNoWindowAndDropsThePointer) {
  screens.open("display:7", "B");
  screens.open("display:8", "C");
  screens.close("display:7");
  EXPECT_EQ(drops, 0);
  run(work);
  EXPECT_EQ(built, (std::vector<std::string>{"lent-screen:display:8 lent-screen.html"}));
  run(main);
  EXPECT_EQ(closed, (std::vector<std::string>{"lent-screen:display:7"}));
  screens.close("display:8");
  EXPECT_EQ(drops, 1);
  EXPECT_TRUE(screens.screens().empty());
}

TEST_F(Registry, AWindowThatCannotBeMadeIsLogged) {
  testkit::LogCapture logs;
  build_ok = false;
  screens.open("display:7", "B");
  run(work);
  EXPECT_EQ(logs.count("lent screen: no window over display:7"), 1u);
  EXPECT_TRUE(followed.empty());
}

TEST_F(Registry, StateCatchesUpAndASecondOfferEmptiesTheCandidates) {
  screens.open("display:7", "B");
  screens.relay_offer("display:7", "v=0 first", 1);
  for (int i = 0; i < 3; ++i)
    screens.relay_ice("display:7", "candidate:" + std::to_string(i), 0, 1);
  auto state = screens.state_of_window("lent-screen:display:7");
  EXPECT_EQ(json::write(state["offer"]), R"({"sdp":"v=0 first","epoch":1})");
  EXPECT_EQ(state["ice"].size(), 3u);
  EXPECT_EQ(json::write(state["ice"][2]),
            R"({"candidate":"candidate:2","sdpMLineIndex":0,"epoch":1})");
  screens.relay_offer("display:7", "v=0 second", std::nullopt);
  screens.relay_ice("display:7", "candidate:9", 1, std::nullopt);
  state = screens.state_of_window("lent-screen:display:7");
  EXPECT_EQ(json::write(state["offer"]), R"({"sdp":"v=0 second","epoch":null})");
  EXPECT_EQ(json::write(state["ice"]),
            R"([{"candidate":"candidate:9","sdpMLineIndex":1,"epoch":null}])");
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"lent-screen:offer", "lent-screen:ice", "lent-screen:ice",
                                      "lent-screen:ice", "lent-screen:offer", "lent-screen:ice"}));
  for (const auto& e : events) EXPECT_EQ(std::get<0>(e), "lent-screen:display:7");
}

TEST_F(Registry, LabelsThatAreNotLentScreens) {
  screens.open("display:7", "B");
  for (const char* label : {"lent-screen:", "lent-screen", "settings", "lent-screen:display:8",
                            "Lent-screen:display:7"}) {
    EXPECT_TRUE(screens.state_of_window(label).is_null()) << label;
  }
  EXPECT_EQ(screen_of_label("lent-screen:"), "");
  EXPECT_EQ(screen_of_label("hud"), std::nullopt);
  // Operations for a screen without an entry do nothing.
  screens.relay_offer("display:8", "x", 1);
  screens.relay_ice("display:8", "x", 0, 1);
  screens.set_hidden("display:8", {});
  screens.update_shown("display:8", true, "left");
  EXPECT_TRUE(events.empty());
}

// The program's own viewer through the page's window: its frame count, and the panel's box.
TEST_F(Registry, TheOwnViewersFramesAndThePanelsBoxGoByTheWindowsLabel) {
  // Without a viewer of the program's own the page has its own statistics.
  screens.open("display:7", "B");
  EXPECT_TRUE(screens.frames_of_window("lent-screen:display:7").is_null());

  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::optional<PipBox>>> boxes;
  LentScreenWindows w;
  w.viewer_frames = [&](const std::string& screen) -> std::uint64_t {
    asked.push_back(screen);
    return 42;
  };
  w.view_pip_box = [&](const std::string& screen, std::optional<PipBox> box) {
    boxes.emplace_back(screen, box);
  };
  screens.set_windows(std::move(w));
  EXPECT_EQ(json::write(screens.frames_of_window("lent-screen:display:7")), "42");
  for (const char* label : {"lent-screen:", "settings", "lent-screen:display:8"}) {
    EXPECT_TRUE(screens.frames_of_window(label).is_null()) << label;
    screens.set_pip_box_of_window(label, PipBox{1, 2, 3, 4});
  }
  EXPECT_EQ(asked, std::vector<std::string>{"display:7"});

  const double nan = std::numeric_limits<double>::quiet_NaN();
  screens.set_pip_box_of_window("lent-screen:display:7", PipBox{10, 20, 320, 180});
  screens.set_pip_box_of_window("lent-screen:display:7", PipBox{10, 20, 0, 180});     // empty
  screens.set_pip_box_of_window("lent-screen:display:7", PipBox{nan, 20, 320, 180});  // no number
  screens.set_pip_box_of_window("lent-screen:display:7", std::nullopt);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0],
            (std::pair<std::string, std::optional<PipBox>>{"display:7", PipBox{10, 20, 320, 180}}));
  EXPECT_EQ(boxes[1], (std::pair<std::string, std::optional<PipBox>>{"display:7", std::nullopt}));
}

TEST_F(Registry, ShownOnCrossingAndComingBack) {
  screens.open("display:7", "B");
  screens.set_pip("display:7", false);
  EXPECT_FALSE(screens.pip_of("display:7"));
  screens.update_shown("display:7", true, "right");
  screens.update_shown("display:7", true, "right");  // no change: nothing
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<2>(events[0]),
            R"({"name":"B","viewer":true,"from":"right","grow":false,"pip":true})");
  screens.update_shown("display:7", false, "right");
  EXPECT_EQ(std::get<2>(events.back()),
            R"({"name":"B","viewer":false,"from":"right","grow":false,"pip":true})");
  // Entering through the panel: grow is set, then cleared when the viewer goes down.
  screens.grow("display:7");
  screens.update_shown("display:7", true, "right");
  EXPECT_EQ(std::get<2>(events.back()),
            R"({"name":"B","viewer":true,"from":"right","grow":true,"pip":true})");
  screens.update_shown("display:7", false, "right");
  EXPECT_EQ(std::get<2>(events.back()),
            R"({"name":"B","viewer":false,"from":"right","grow":false,"pip":true})");
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(Registry, HiddenWindowsAreStoredAndSent) {
  screens.open("display:7", "B");
  LoanHiddenWindow a{"Passwords", {{0.1, 0.2, 0.3, 0.4}}};
  LoanHiddenWindow b{std::nullopt, {{0, 0, 1, std::nan("")}}};
  screens.set_hidden("display:7", {a, b});
  const std::string want =
      R"([{"app":"Passwords","parts":[[0.1,0.2,0.3,0.4]]},{"parts":[[0.0,0.0,1.0,null]]}])";
  EXPECT_EQ(std::get<2>(events.back()), want);
  EXPECT_EQ(json::write(screens.state_of_window("lent-screen:display:7")["hidden"]), want);
}

}  // namespace
}  // namespace orvane::lent_screen
