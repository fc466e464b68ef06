#include "hud/controls_hud.hpp"

#include <gtest/gtest.h>

#include "drawings/oplog.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "hud/hud_shell.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "recording/armed.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host_drawing.hpp"

namespace orvane::hud {
namespace {

TEST(ControlsHud, TheRecordFollowsTheDrawnSourceAndIsSentOnlyWhenItChanged) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  testkit::TempDir dir;
  auto shell = HudShell::load(dir.path());
  ControlsSources from{hub.get(), nullptr, shell.get(), nullptr};

  json::Value first = controls_hud_state(from);
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(
      keys,
      (std::vector<std::string>{
          "viewedSource",   "fallbackSource", "drawingEnabled", "recording",        "countdown",
          "timelapse",      "hostDrawing",    "tool",           "pointer",          "drawingPanel",
          "nextCounter",    "selectionStyle", "canUndo",        "canRedo",          "isEmpty",
          "hasInk",         "orphans",        "orphansShown",   "coveredMarks",     "webcam",
          "recordingAudio", "recordingKeys",  "recordingArea",  "recordingCropped", "scrolling"}));
  EXPECT_FALSE(controls_hud_shows(first));

  SentControlsState sent;
  EXPECT_TRUE(sent.note(first));
  EXPECT_FALSE(sent.note(controls_hud_state(from))) << "nothing changed";

  // Drawing on a window source: the per-source members describe that window.
  hub->area<surface::HostDrawing>().set_source(std::string("window:42"));
  hub->area<surface::SourceDrawingNotes>().set_source_next_counter("window:42", 7);
  hub->area<surface::HostDrawing>().set_pointer_style("laser");
  const json::Value drawn = controls_hud_state(from);
  EXPECT_EQ(controls_hud_viewed_source(from), "window:42");
  EXPECT_EQ(drawn["nextCounter"], 7);
  EXPECT_EQ(drawn["drawingPanel"], true);
  EXPECT_TRUE(controls_hud_shows(drawn));
  EXPECT_TRUE(sent.note(drawn));
  EXPECT_FALSE(sent.note(drawn));
  sent.forget();
  EXPECT_TRUE(sent.note(drawn)) << "a forgotten record is sent again";

  // A display source gives way to the display the following controls HUD sits on.
  hub->area<surface::HostDrawing>().set_source(std::string("display:1"));
  EXPECT_EQ(controls_hud_viewed_source(from), "display:1");
  shell->record_fit("controls-hud", HudFrame{}, std::string("display:2"));
  EXPECT_EQ(controls_hud_viewed_source(from), "display:2");
  shell->store_follow_mode("controls-hud", FollowMode::off);
  EXPECT_EQ(controls_hud_viewed_source(from), "display:1");
}

// A cropped recording shows its area only on the display the controls HUD was last fitted to.
TEST(ControlsHud, TheRecordingAreaIsShownOnlyOnTheDisplayTheHudWasFittedTo) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  testkit::TempDir dir;
  auto shell = HudShell::load(dir.path());
  recording::ArmedRecording armed;
  ControlsSources from{hub.get(), nullptr, shell.get(), nullptr, &armed};

  armed.arm("display:1", std::nullopt, false);
  shell->record_fit("controls-hud", HudFrame{}, std::string("display:1"));
  json::Value v = controls_hud_state(from);
  EXPECT_TRUE(v["recordingArea"].is_null());
  EXPECT_EQ(v["recordingCropped"], false) << "a whole display is not cropped";

  armed.arm("display:1", recording::Region{10, 20, 300, 200}, false);
  v = controls_hud_state(from);
  EXPECT_EQ(v["recordingArea"], (json::Value{{"x", 10.0}, {"y", 20.0}, {"width", 300.0}, {"height", 200.0}}));
  EXPECT_EQ(v["recordingCropped"], true);

  shell->record_fit("controls-hud", HudFrame{}, std::string("display:2"));
  v = controls_hud_state(from);
  EXPECT_TRUE(v["recordingArea"].is_null()) << "the HUD sits on another display";
  EXPECT_EQ(v["recordingCropped"], true);
}

// The controls HUD follows the display being recorded, or armed, unless another source is
// drawn on.
TEST(ControlsHud, TheHudClaimsTheArmedOrRecordedDisplayUnlessAnotherSourceIsDrawnOn) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  recording::ArmedRecording armed;
  ControlsSources from{hub.get(), nullptr, nullptr, nullptr, &armed};
  struct Case {
    const char* name;
    std::optional<std::string> armed, drawn, claim;
  };
  const std::vector<Case> cases = {
      {"nothing armed or recording", std::nullopt, std::nullopt, std::nullopt},
      {"a display armed, nothing drawn on", "display:1", std::nullopt, "display:1"},
      {"a display armed and drawn on", "display:1", "display:1", "display:1"},
      {"a display armed while another is drawn on", "display:1", "display:2", std::nullopt},
      {"a display armed while a window is drawn on", "display:1", "window:7", std::nullopt},
      {"a window armed", "window:7", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    (void)armed.take();
    if (c.armed) armed.arm(*c.armed, std::nullopt, false);
    hub->area<surface::HostDrawing>().set_source(c.drawn);
    EXPECT_EQ(controls_hud_claimed_display(from), c.claim) << c.name;
  }
}

// "hasInk" follows the shapes the drawings hold, whatever the pages reported: a drawing
// that no page has reported yet counts, and one whose shapes were all deleted does not.
TEST(ControlsHud, HasInkFollowsTheLiveShapesOfEveryDrawing) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  testkit::TempDir dir;
  auto shell = HudShell::load(dir.path());
  ControlsSources from{hub.get(), nullptr, shell.get(), nullptr};
  const auto put = [](const char* id, json::Value fields) {
    return json::Value::array({{{"id", id}, {"stamp", {{"c", 1}, {"a", "t"}}}, {"fields", fields}}});
  };
  EXPECT_EQ(controls_hud_state(from)["hasInk"], false);
  auto& logs = hub->area<drawings::DrawOpLogs>();
  logs.emit_draw_ops("display:2", put("s1", {{"type", "rect"}, {"geometry", {{"w", 4}}}, {"z", "a"}}));
  EXPECT_EQ(controls_hud_state(from)["hasInk"], true) << "ink on a display the HUD does not view";
  hub->area<surface::SourceDrawingNotes>().set_source_has_drawing("display:1", true);
  logs.emit_draw_ops("display:2", put("s1", {{"deleted", true}}));
  EXPECT_EQ(controls_hud_state(from)["hasInk"], false) << "a stale report is no ink";
}

}  // namespace
}  // namespace orvane::hud
