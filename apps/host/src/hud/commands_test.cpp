#include "hud/commands.hpp"

#include <gtest/gtest.h>

#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "hud/hud_shell.hpp"
#include "hud/pending_capture.hpp"
#include "hud/pending_open.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "tray/tray.hpp"

namespace orvane::hud {
namespace {

using commands::testing::Calls;
using commands::testing::local_caller;

struct HudCommands : ::testing::Test {
  testkit::TempDir dir;
  Calls calls;
  std::shared_ptr<HudShell> shell = HudShell::load(dir.path());
  hub::testing::HubHarness harness;
  void SetUp() override {
    calls.state->manage(commands::shared::hub, harness.open());
    install_hud_commands(*calls.bodies);
    ASSERT_TRUE(calls.bodies->problems().empty());
    calls.state->manage(commands::shared::hud_shell, shell);
    calls.state->manage(commands::shared::pending_open, std::make_shared<PendingOpen>());
    calls.state->manage(commands::shared::pending_capture, pending);
  }
  std::shared_ptr<PendingCapture> pending = std::make_shared<PendingCapture>();
  std::string answer(std::string_view name, const std::string& args, std::string label = "hud") {
    const auto reply = calls.call(name, args, local_caller(std::move(label)));
    return (reply.ok ? "" : "error ") + reply.body;
  }
};

TEST_F(HudCommands, AnswerFromTheShell) {
  constexpr std::string_view kLayout =
      R"({"edge":"left","offset":1,"collapsed":false,"hidden":false})";
  struct Step {
    std::string name, args, label, answer;
  };
  const Step steps[] = {
      {"hud_get_layout", "{}", "hud", "null"},
      {"hud_set_layout", R"({"layout":)" + std::string(kLayout) + R"(,"panelId":"tools"})",
       "controls-hud", "null"},
      {"hud_get_layout", R"({"panelId":"tools"})", "controls-hud",
       R"({"edge":"left","offset":1.0,"collapsed":false,"locked":false,"hidden":false,"display":null,"follow":null})"},
      {"hud_get_layout", "{}", "controls-hud", "null"},
      {"hud_set_layout", R"({"layout":{"edge":"left","offset":1,"collapsed":false}})", "hud",
       "error \"invalid args `layout` for command `hud_set_layout`: missing field `hidden`\""},
      {"get_hud_follow", "{}", "hud", "\"always\""},
      {"get_hud_follow", "{}", "lent-1", "\"off\""},
      {"set_hud_follow", R"({"mode":"drawing"})", "hud", "null"},
      {"get_hud_follow", "{}", "hud", "\"drawing\""},
      {"set_hud_follow", R"({"mode":"never"})", "hud", ""},
      {"hud_set_display", R"({"display":"display:5"})", "hud", "null"},
      {"hud_set_hidden", R"({"label":"hud","hidden":true})", "main", "null"},
      {"hud_get_layout", "{}", "hud",
       R"({"edge":"","offset":0.0,"collapsed":false,"locked":false,"hidden":true,"display":"display:5","follow":"drawing"})"},
      {"hud_set_reach", R"({"panelId":"p","reach":{"edge":"top","px":12}})", "hud", "null"},
      {"hud_set_ignore", R"({"ignore":false})", "hud", "null"},
      {"hud_set_panels", R"({"parts":[{"x":1,"y":2,"width":30,"height":40}]})", "hud", "null"},
      {"hud_drag_follow", R"({"active":true})", "hud", "null"},
      {"captures_take_pending_open", "{}", "hud", "null"},
  };
  for (const auto& s : steps) {
    const auto got = answer(s.name, s.args, s.label);
    if (s.answer.empty()) {
      EXPECT_TRUE(got.starts_with("error ")) << s.name << " " << s.args;
    } else {
      EXPECT_EQ(got, s.answer) << s.name << " " << s.args;
    }
  }
  EXPECT_EQ(shell->max_panel_reach("hud", Edge::top), 12);
  EXPECT_TRUE(shell->any_pointer_taker());
  EXPECT_EQ(shell->dragging_count(), 1u);
  EXPECT_EQ(HudShell::load(dir.path())->panel("hud"), shell->panel("hud"));

  hold_capture_for_hud(*calls.state, "c1");
  hold_capture_for_hud(*calls.state, "c2");
  EXPECT_EQ(answer("captures_take_pending_open", "{}"), "\"c2\"");
  EXPECT_EQ(answer("captures_take_pending_open", "{}"), "null");
}

TEST_F(HudCommands, AFinishedCaptureReachesTheHudOrWaitsForIt) {
  platform::shell::MemoryShell shell_of_pages;
  show_capture_in_hud(shell_of_pages, *calls.state, "held", HudRegion{1, 2, 3, 4});
  EXPECT_TRUE(shell_of_pages.delivered().empty());
  EXPECT_EQ(answer("captures_take_pending_open", "{}"), "\"held\"");

  platform::shell::WindowOptions hud;
  hud.label = "hud";
  ASSERT_TRUE(shell_of_pages.create_window(hud).ok());
  show_capture_in_hud(shell_of_pages, *calls.state, "c9", HudRegion{1, 2, 3, 4});
  show_capture_in_hud(shell_of_pages, *calls.state, "c10", std::nullopt);
  const auto delivered = shell_of_pages.delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].label, "hud");
  EXPECT_EQ(delivered[0].event, "captures:capture");
  EXPECT_EQ(
      delivered[0].payload_json,
      R"({"captureId":"c9","region":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"edit":true,"copied":false})");
  EXPECT_EQ(delivered[1].payload_json,
            R"({"captureId":"c10","region":null,"edit":true,"copied":false})");
  // The last one is held too, for a HUD page that was still loading when it was sent.
  EXPECT_EQ(answer("captures_take_pending_open", "{}"), "\"c10\"");
  EXPECT_EQ(answer("captures_take_pending_open", "{}"), "null");
}

TEST_F(HudCommands, TheCropPageActsOnTheOpenEpisode) {
  const std::string args = R"({"source":"display:1"})";
  EXPECT_EQ(answer("captures_pending_capture", args, "crop:display:1"), "null");
  EXPECT_EQ(answer("captures_crop_select", args, "crop:display:1"), "null");
  pending->begin_episode(CaptureMode::scroll);
  EXPECT_EQ(answer("captures_pending_capture", args, "crop:display:1"),
            R"({"mode":"scroll","regions":[],"recording":false})");
  EXPECT_EQ(answer("captures_crop_select", args, "crop:display:1"), "null");
  EXPECT_EQ(pending->episode_source(), "display:1");
  EXPECT_EQ(answer("captures_cancel_capture", "{}", "crop:display:1"), "null");
  EXPECT_FALSE(pending->crop_is_active());
  EXPECT_EQ(answer("captures_cancel_capture", "{}", "crop:display:1"), "null");
}

TEST_F(HudCommands, TheControlsHudShowsTheRecordingChoicesItSet) {
  EXPECT_EQ(answer("set_webcam_overlay", R"({"config":{"corner":2,"size":0.3}})", "controls-hud"),
            "error \"missing field `enabled`\"");
  EXPECT_EQ(answer("set_webcam_overlay",
                   R"({"config":{"enabled":true,"corner":"top-left","size":0.3}})", "controls-hud"),
            "null");
  EXPECT_EQ(answer("set_recording_audio", R"({"config":{"microphone":true,"systemAudio":false}})",
                   "controls-hud"),
            "null");
  const auto state = json::Value::parse(answer("controls_hud_get_state", "{}", "controls-hud"));
  EXPECT_EQ(
      json::write(state["webcam"]),
      R"({"enabled":true,"deviceId":null,"corner":"top-left","size":0.3,"shape":"rounded","opacity":1.0})");
  EXPECT_EQ(json::write(state["recordingAudio"]),
            R"({"microphone":true,"micDeviceId":null,"systemAudio":false})");
}

// The controls HUD's call for its record lists the sources it offers, which asks the display
// server: the call is answered from the blocking pool, not the thread delivering page calls.
TEST_F(HudCommands, TheControlsHudsRecordIsAnsweredFromTheBlockingPool) {
  const auto answered = calls.call_noting_thread("controls_hud_get_state", "{}",
                                                 local_caller("controls-hud"));
  EXPECT_EQ(answered.thread.rfind("orvane-blocking-", 0), 0u) << answered.thread;
  ASSERT_TRUE(answered.reply.ok) << answered.reply.body;
  EXPECT_TRUE(json::Value::parse(answered.reply.body).contains("recordingAudio"))
      << answered.reply.body;
}

TEST_F(HudCommands, TheTrayItemsReachTheCapturesPanel) {
  wire_hud_slots();
  const auto panel = tray::slots::captures_panel.get();
  EXPECT_TRUE(panel(*calls.state).shell_registered);
  EXPECT_FALSE(panel(*calls.state).hidden.has_value());
  // On the screen while its window is shown, and each change of that tells the tray.
  int told = 0;
  ShellHooks hooks;
  hooks.shown_changed = [&] { ++told; };
  shell->set_hooks(std::move(hooks));
  EXPECT_FALSE(panel(*calls.state).shown);
  shell->set_shown("hud", true);
  shell->set_shown("hud", true);
  EXPECT_TRUE(panel(*calls.state).shown);
  shell->set_shown("controls-hud", true);
  shell->set_shown("hud", false);
  EXPECT_FALSE(panel(*calls.state).shown);
  EXPECT_EQ(told, 3);
  shell->set_hooks({});
  tray::slots::set_captures_panel_hidden.get()(*calls.state, true);
  EXPECT_EQ(panel(*calls.state).hidden, true);
  tray::slots::reset_hud_layouts.get()(*calls.state);
  EXPECT_FALSE(panel(*calls.state).hidden.has_value());
  EXPECT_EQ(HudShell::load(dir.path())->panel("hud"), std::nullopt);
}

}  // namespace
}  // namespace orvane::hud
