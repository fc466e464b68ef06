#include "hud/crop_window.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"
#include "hub/test_support.hpp"
#include "hud/activation.hpp"
#include "hud/test_support.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "platform/window_front/window_front.hpp"
#include "runtime/runtime.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"

namespace orvane::hud {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

// A surface host over a memory shell, the program's shared objects and the hand-back's
// window system.
struct CropRig : testing::SurfaceRig {
  CropRig()
      : SurfaceRig(std::make_shared<platform::MemoryScreen>(),
                   {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2560, 1440}, 2.0}}) {
    state->manage(commands::shared::surface_host, host);
    state->manage(commands::shared::pending_capture, pending);
    auto env = activation_env();
    env->own_pid = 100;
    env->capture_window_open = [this] { return capture_window_up; };
    set_activation_env(env);
  }
  void pages_answer_ready() {
    for (const auto& label : memory->window_labels()) {
      auto w = memory->memory_window(label);
      auto record = host->surfaces().record_of(label);
      if (!record) continue;
      const std::string url = "orvane://localhost/" + w->options().url;
      (void)w->navigate(url);
      w->page_load(url, shell::PageLoad::started);
      w->page_load(url, shell::PageLoad::finished);
      std::uint64_t gen = 0;
      {
        std::lock_guard lock(record->mu);
        gen = record->generation;
      }
      host->surfaces().mark_surface_ready(label, gen);
    }
  }
  CropOpenJob job(std::uint64_t episode) const {
    return CropOpenJob{{{"display:1", base::RealRect{0, 0, 1920, 1080}},
                        {"display:2", base::RealRect{1920, 0, 2560, 1440}}},
                       episode, false, CaptureMode::quick};
  }

  std::shared_ptr<commands::SharedState> state = std::make_shared<commands::SharedState>();
  std::shared_ptr<PendingCapture> pending = std::make_shared<PendingCapture>();
  bool capture_window_up = false;
};

TEST(CropWindows, AnEpisodeOpensOneHiddenWindowPerSourceShownOnceItsPageIsReady) {
  CropRig rig;
  const auto id = *rig.pending->begin_episode(CaptureMode::screenshot);
  ASSERT_TRUE(post_open_crop_windows(*rig.state, rig.job(id)));
  ASSERT_TRUE(rig.settle([&] { return rig.memory->window("crop:display:2") != nullptr; }));
  auto left = rig.memory->memory_window("crop:display:1");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->options().url, "crop.html");
  EXPECT_EQ(left->options().title, "Select capture");
  EXPECT_FALSE(left->options().focus);
  EXPECT_FALSE(left->is_visible());
  EXPECT_EQ(rig.events_to("crop:display:1", "crop:open"),
            std::vector<std::string>{R"({"mode":"screenshot","regions":[],"recording":false})"});
  auto right = rig.memory->memory_window("crop:display:2");
  EXPECT_EQ(right->outer_position()->x, 1920);

  rig.pages_answer_ready();
  EXPECT_TRUE(rig.settle([&] { return left->is_visible(); }));

  // Selecting the first display deselects only the second's window.
  apply_crop_selection(*rig.state, *rig.pending, "display:1");
  ASSERT_TRUE(rig.settle([&] { return !rig.events_to("crop:display:2", "crop:deselect").empty(); }));
  EXPECT_TRUE(rig.events_to("crop:display:1", "crop:deselect").empty());
  EXPECT_EQ(rig.pending->episode_source(), "display:1");

  // Areas reach a window for the current generation only, and never as an empty list.
  const auto generation = advance_crop_generation();
  send_crop_areas(*rig.memory, "display:1", generation, json::Value::array());
  send_crop_areas(*rig.memory, "display:1", generation, json::Value::parse(R"([{"id":"a"}])"));
  send_crop_elements(*rig.memory, "display:1", generation, true, json::Value::parse(R"([{"id":"t"}])"));
  advance_crop_generation();  // capture mode left
  send_crop_areas(*rig.memory, "display:1", generation, json::Value::parse(R"([{"id":"b"}])"));
  EXPECT_EQ(rig.events_to("crop:display:1", "crop:areas"),
            std::vector<std::string>{R"([{"id":"a"}])"});
  EXPECT_EQ(rig.events_to("crop:display:1", "crop:text").size(), 1u);

  // A second episode reuses the windows and opens them again.
  ASSERT_TRUE(rig.pending->take());
  const auto next = *rig.pending->begin_episode(CaptureMode::quick);
  const auto windows = rig.memory->window_labels().size();
  ASSERT_TRUE(post_open_crop_windows(*rig.state, rig.job(next)));
  ASSERT_TRUE(rig.settle([&] { return rig.events_to("crop:display:2", "crop:open").size() == 2; }));
  EXPECT_EQ(rig.memory->window_labels().size(), windows);
}

TEST(CropWindows, FramesAndModeChangesReachTheOpenWindows) {
  CropRig rig;
  const auto id = *rig.pending->begin_episode(CaptureMode::quick);
  open_crop_window(*rig.host, rig.pending, rig.job(id));
  SourceFrame frame;
  frame.path = "/tmp/f.png";
  frame.width = 8;
  frame.height = 6;
  ASSERT_FALSE(rig.pending->fill_episode(id, std::nullopt, {{"display:2", frame}}, {}));
  push_crop_frames(*rig.memory, *rig.pending, {"display:1", "display:2"}, false);
  EXPECT_EQ(rig.events_to("crop:display:1", "crop:frame"),
            std::vector<std::string>{R"({"mode":"quick","regions":[],"recording":false})"});
  EXPECT_EQ(rig.events_to("crop:display:2", "crop:frame").size(), 1u);
  signal_crop_mode(*rig.memory, CaptureMode::record);
  EXPECT_EQ(rig.events_to("crop:display:2", "crop:mode"),
            std::vector<std::string>{R"({"mode":"record"})"});
  // A mode changed by a command on another thread (the record chord runs on the blocking
  // pool) reaches them too, sent from the main thread, where the shell knows its windows.
  std::thread([&] { signal_crop_mode(*rig.memory, CaptureMode::scroll); }).join();
  EXPECT_EQ(rig.events_to("crop:display:2", "crop:mode").size(), 1u);
  ASSERT_TRUE(rig.settle([&] { return rig.events_to("crop:display:2", "crop:mode").size() == 2; }));
  EXPECT_EQ(rig.events_to("crop:display:1", "crop:mode").back(), R"({"mode":"scroll"})");
  ASSERT_TRUE(rig.pending->take());
  push_crop_frames(*rig.memory, *rig.pending, {"display:1"}, false);  // no episode: nothing
  EXPECT_EQ(rig.events_to("crop:display:1", "crop:frame").size(), 1u);
}

TEST(CropWindows, AnEpisodeCancelledBeforeItsOpenJobRanOpensNothing) {
  CropRig rig;
  const auto id = *rig.pending->begin_episode(CaptureMode::quick);
  ASSERT_TRUE(rig.pending->take());
  open_crop_window(*rig.host, rig.pending, rig.job(id));
  EXPECT_TRUE(crop_window_labels(*rig.memory).empty());
}

TEST(CropWindows, AWindowSourceIsSizedToTheMonitorUnderThePointer) {
  CropRig rig;
  rig.memory->pointer = shell::Position{2000, 50};
  auto w = create_crop_window(*rig.host, "window:77", std::nullopt);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->outer_position()->x, 1920);
  EXPECT_EQ(w->inner_size()->width, 1280u);  // 2560 physical at scale 2, in logical units
  const auto rect = window_monitor_rect(*rig.memory, *w);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->x, 1920);
  EXPECT_EQ(rect->scale, 2.0);
}

TEST(CropWindows, CancelDeletesTheFramesClearsTheWindowsAndHandsActivationBack) {
  CropRig rig;
  testkit::TempDir dir;
  const auto picture = dir.path() / "backdrop.png";
  const auto ink = dir.path() / "ink.png";
  std::ofstream(picture) << "x";
  std::ofstream(ink) << "y";
  rig.front->set_window_process(500, 42);  // the user's editor, in front
  rig.front->set_active(500);
  note_foreground_window("crop surface up");

  const auto id = *rig.pending->begin_episode(CaptureMode::quick);
  SourceFrame frame;
  frame.path = picture.string();
  frame.ink = ink.string();
  ASSERT_FALSE(rig.pending->fill_episode(id, std::nullopt, {{"display:1", frame}}, {}));
  open_crop_window(*rig.host, rig.pending, rig.job(id));
  rig.pages_answer_ready();
  ASSERT_TRUE(rig.settle([&] { return rig.memory->window("crop:display:1")->is_visible(); }));
  rig.front->set_active(0);  // the crop window took it

  cancel_pending_capture(*rig.state, *rig.pending);
  ASSERT_TRUE(rig.settle([&] { return !rig.memory->window("crop:display:1")->is_visible(); }));
  EXPECT_FALSE(rig.pending->crop_is_active());
  EXPECT_FALSE(std::filesystem::exists(picture));
  EXPECT_FALSE(std::filesystem::exists(ink));
  EXPECT_EQ(rig.events_to("crop:display:2", "crop:clear").size(), 1u);
  EXPECT_EQ(rig.front->active(), 500u);
  EXPECT_FALSE(held_foreground_note());
}

TEST(CropWindows, TheStaleSweepHidesWindowsLeftUpWithoutAnEpisode) {
  CropRig rig;
  const auto id = *rig.pending->begin_episode(CaptureMode::quick);
  open_crop_window(*rig.host, rig.pending, rig.job(id));
  rig.pages_answer_ready();
  auto left = rig.memory->window("crop:display:1");
  ASSERT_TRUE(rig.settle([&] { return left->is_visible(); }));

  clear_stale_crop_windows(*rig.host, rig.pending.get());  // the episode is open: nothing
  EXPECT_TRUE(left->is_visible());

  rig.front->set_window_process(600, 43);
  rig.front->set_active(600);
  note_foreground_window("crop surface up");
  rig.front->set_active(0);
  ASSERT_TRUE(rig.pending->take());
  clear_stale_crop_windows(*rig.host, rig.pending.get());
  EXPECT_FALSE(left->is_visible());
  EXPECT_EQ(rig.events_to("crop:display:1", "crop:clear").size(), 1u);
  ASSERT_TRUE(rig.settle([&] { return rig.front->active() == 600u; }));
}

TEST(Activation, TheNoteIsKeptWhileASurfaceOfOursIsUp) {
  CropRig rig;
  rig.front->set_window_process(500, 42);
  rig.front->set_window_process(501, 42);  // the same program's topmost window
  rig.front->set_active(500);
  rig.capture_window_up = true;
  note_foreground_window("captures HUD up");
  rig.front->set_active(0);
  hand_back_activation();
  EXPECT_EQ(held_foreground_note(), (ForegroundNote{ForegroundNote::Kind::other_app, 42}));
  EXPECT_EQ(rig.front->active(), 0u);
  rig.capture_window_up = false;
  hand_back_activation();
  EXPECT_EQ(rig.front->active(), 501u);
  EXPECT_FALSE(held_foreground_note());
}

TEST(Activation, NotesOfOurOwnWindowOrOfNothingLetGo) {
  CropRig rig;
  shell::WindowOptions main_options;
  main_options.label = "main";
  auto main = rig.memory->create_window(main_options);
  ASSERT_TRUE(main.ok());
  rig.memory->memory_window("main")->set_focused(true);
  EXPECT_EQ(observe_foreground("x").kind, ForegroundNote::Kind::our_window);
  rig.memory->memory_window("main")->set_focused(false);
  EXPECT_EQ(observe_foreground("x").kind, ForegroundNote::Kind::nothing);
  // Our own process in front is not another application.
  rig.front->set_window_process(700, 100);
  rig.front->set_active(700);
  EXPECT_EQ(observe_foreground("x").kind, ForegroundNote::Kind::nothing);
  // A noted program without a window any more is not activated.
  EXPECT_EQ(activate_process_window(999), ActivationOutcome::no_window);
  rig.front->set_window_process(800, 44);
  rig.front->set_declining(true);
  EXPECT_EQ(activate_process_window(44), ActivationOutcome::refused);
}

}  // namespace
}  // namespace orvane::hud
