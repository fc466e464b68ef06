#include "app/shell_bodies.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/invoke.hpp"
#include "commands/test_support.hpp"
#include "platform/shell/memory/memory_shell.hpp"

namespace orvane::app {
namespace {

namespace shell = platform::shell;
using commands::testing::Calls;
using commands::testing::local_caller;

class ShellBodies : public ::testing::Test {
 protected:
  ShellBodies() : calls(make_bodies()) {
    app->shell = memory;
    app->views.acknowledge_hud_paint = [this](const std::string& label, std::uint64_t hop) {
      painted.emplace_back(label, hop);
    };
  }
  std::shared_ptr<commands::Bodies> make_bodies() {
    auto b = std::make_shared<commands::Bodies>();
    install_shell_bodies(*b, app);
    EXPECT_TRUE(b->problems().empty());
    return b;
  }

  std::shared_ptr<shell::MemoryShell> memory = std::make_shared<shell::MemoryShell>();
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
  Calls calls;
  std::vector<std::pair<std::string, std::uint64_t>> painted;
};

// Each call answers null at once; what it tells the pages goes out through the shell.
TEST_F(ShellBodies, EventsReachTheirWindows) {
  struct Case {
    std::string name;
    std::string payload;
    std::optional<std::string> label;  // none: every window
    std::string event;
    std::string event_payload;
  };
  const std::vector<Case> cases = {
      {"capture_window_writing", R"({"captureId": "c1"})", "hud", "captures:writing",
       R"({"captureId":"c1","label":null,"failed":null})"},
      {"capture_window_writing", R"({"captureId": "c1", "label": "Saving", "failed": null})",
       "hud", "captures:writing", R"({"captureId":"c1","label":"Saving","failed":null})"},
      {"capture_window_writing", R"({"captureId": "c1", "failed": "disk full"})", "hud",
       "captures:writing", R"({"captureId":"c1","label":null,"failed":"disk full"})"},
      {"report_transforming", R"({"on": true})", std::nullopt, "overlay:transforming",
       R"({"on":true})"},
      {"report_transforming", R"({"on": false})", std::nullopt, "overlay:transforming",
       R"({"on":false})"},
  };
  for (const Case& c : cases) {
    const std::size_t before = memory->delivered().size();
    commands::Reply r = calls.call(c.name, c.payload);
    EXPECT_TRUE(r.ok) << c.name << ": " << r.body;
    EXPECT_EQ(r.body, "null");
    auto delivered = memory->delivered();
    ASSERT_EQ(delivered.size(), before + 1) << c.name << " " << c.payload;
    EXPECT_EQ(delivered.back(), (shell::DeliveredEvent{c.label, c.event, c.event_payload}));
  }
}

// The paint notice settles on a later turn of the loop, for the window that sent it.
TEST_F(ShellBodies, HudPaintsAreHandedOnFromTheMainThread) {
  EXPECT_EQ(calls.call("hud_painted", R"({"hop": 3})", local_caller("hud")).body, "null");
  EXPECT_EQ(calls.call("hud_painted", R"({"hop": 4})", local_caller("controls-hud")).body,
            "null");
  EXPECT_TRUE(painted.empty());
  EXPECT_EQ(memory->run_pending(), 2u);
  EXPECT_EQ(painted, (std::vector<std::pair<std::string, std::uint64_t>>{{"hud", 3},
                                                                          {"controls-hud", 4}}));
  commands::Reply refused = calls.call("hud_painted", R"({"hop": -1})", local_caller("hud"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(memory->pending_jobs(), 0u);
  EXPECT_TRUE(memory->delivered().empty());
}

TEST_F(ShellBodies, RestartEndsTheLoopThroughTheShell) {
  EXPECT_FALSE(memory->exit_code.has_value());
  (void)calls.call("restart_app", "{}");
  EXPECT_EQ(memory->exit_code, 0);
}

// Only a change of the whole hold byte between zero and non-zero moves the windows.
TEST_F(ShellBodies, OverlaysLeaveTheTopmostBandWhileHeld) {
  for (const char* label : {"overlay:display:1", "overlay-grid:display:1", "hud"}) {
    shell::WindowOptions o;
    o.label = label;
    o.always_on_top = true;
    ASSERT_TRUE(memory->create_window(o).ok());
  }
  auto on_top = [&] {
    std::string out;
    for (const char* label : {"overlay:display:1", "overlay-grid:display:1", "hud"}) {
      out += memory->window(label)->is_always_on_top() ? '1' : '0';
    }
    return out;
  };
  struct Step {
    bool on;
    std::size_t jobs;     // posted by the call
    std::string windows;  // after they ran
  };
  for (const Step& s : {Step{true, 0, "111"}, Step{false, 1, "001"}, Step{false, 0, "001"},
                        Step{true, 1, "111"}, Step{true, 0, "111"}}) {
    commands::Reply r = calls.call("set_overlay_topmost", s.on ? R"({"on": true})"
                                                                  : R"({"on": false})");
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(memory->pending_jobs(), s.jobs) << s.on;
    memory->run_pending();
    EXPECT_EQ(on_top(), s.windows) << s.on;
  }
  EXPECT_EQ(overlay_topmost_holds(), 0);
}

}  // namespace
}  // namespace orvane::app
