// The crop surface's pointer follower over the crop windows of a memory shell on two made-up
// displays: the Alt state reaches every crop window, and the window of the display under the
// pointer takes the focus. The surface notes the window in front as it comes up, and the
// record chord pressed while recording closes an open crop window and answers its stop.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture_take/crop_surface.hpp"
#include "capture_take/quick.hpp"
#include "captures/library_fs.hpp"
#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"
#include "hub/settings/settings.hpp"
#include "hud/crop_window.hpp"
#include "hud/pending_capture.hpp"
#include "hud/test_support.hpp"
#include "local_input/crop_follow.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/local_input/raw_input.hpp"
#include "platform/screen/screen.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::capture_take {
namespace {

using namespace std::chrono_literals;

std::string display_id(const char* device_path) {
  return screen_capture::display_source_id(
      screen_capture::display_number_of_device_path(device_path));
}

std::shared_ptr<platform::MemoryScreen> two_displays() {
  auto screen = std::make_shared<platform::MemoryScreen>();
  screen->set_monitors({
      {{11, "DP-1", {0, 0, 1920, 1080}}, {"DP-1", "Left", "DP-1"}, 1.0, {}},
      {{12, "DP-2", {1920, 0, 2560, 1440}}, {"DP-2", "Right", "DP-2"}, 2.0, {}},
  });
  return screen;
}

TEST(CropPointerFollow, SendsAltChangesAndFocusesTheCropWindowUnderThePointer) {
  auto screen = two_displays();
  hud::testing::SurfaceRig rig(
      screen, {{"DP-1", {0, 0}, {1920, 1080}, 1.0}, {"DP-2", {1920, 0}, {2560, 1440}, 2.0}});
  const std::string left = display_id("DP-1"), right = display_id("DP-2");
  auto l = hud::create_crop_window(*rig.host, left, base::RealRect{0, 0, 1920, 1080});
  auto r = hud::create_crop_window(*rig.host, right, base::RealRect{1920, 0, 2560, 1440});
  ASSERT_TRUE(l && r);
  (void)l->show();
  (void)r->show();

  auto input = std::make_shared<platform::MemoryRawInput>();
  input->set_cursor(std::pair{2500, 700});
  auto follow = local_input::start_crop_pointer_follow(
      shell_crop_windows(rig.memory, std::make_shared<screen_capture::Displays>(screen)), input,
      5ms);
  ASSERT_TRUE(follow.running());
  // The follower asks the main thread about the windows: run its work while waiting.
  auto main_loop_until = [&](auto done) {
    return testkit::wait_for(
        [&] {
          rig.memory->run_pending();
          return done();
        },
        10s, 5ms);
  };
  ASSERT_TRUE(main_loop_until([&] { return r->is_focused(); }));
  EXPECT_FALSE(l->is_focused());
  EXPECT_EQ(rig.events_to("crop:" + left, "crop:alt"),
            std::vector<std::string>{R"({"alt":false})"});

  input->set_keyboard_state({0x10, false});  // left Alt held
  ASSERT_TRUE(
      main_loop_until([&] { return rig.events_to("crop:" + right, "crop:alt").size() == 2; }));
  EXPECT_EQ(rig.events_to("crop:" + right, "crop:alt").back(), R"({"alt":true})");

  input->set_cursor(std::pair{100, 50});  // over to the left display
  ASSERT_TRUE(main_loop_until([&] { return l->is_focused(); }));

  local_input::advance_crop_generation();  // capture mode left: the follower ends by itself
  follow.stop();
}

// The program's shared objects over a surface rig: its surface host and pending capture,
// and a hub whose one display is a made-up 64 x 48 screen that can be recorded.
struct ChordDesk : hud::testing::SurfaceRig {
  ChordDesk()
      : SurfaceRig(std::make_shared<platform::MemoryScreen>(),
                   {{"DP-1", {0, 0}, {1920, 1080}, 1.0}}) {
    auto backend = screen_capture::memory_capture_backend(platform::MemoryScreen::with_display(64, 48));
    source = backend->sources().at(0).id;
    recording_hub = recording_harness.open(true, {}, backend);
    state->manage(commands::shared::hub, recording_hub);
    state->manage(commands::shared::surface_host, host);
    state->manage(commands::shared::pending_capture, pending);
  }
  ~ChordDesk() {
    captures::testing::set_fault_hook(nullptr);
    (void)recording::stop_recording(*recording_hub);
  }

  hub::testing::HubHarness recording_harness;
  std::shared_ptr<hub::Hub> recording_hub;
  std::string source;
  std::shared_ptr<commands::SharedState> state = std::make_shared<commands::SharedState>();
  std::shared_ptr<hud::PendingCapture> pending = std::make_shared<hud::PendingCapture>();
};

TEST(CropSurface, NotesTheWindowInFrontAsItComesUpAndHandsActivationBackOnLeaving) {
  ChordDesk desk;
  desk.front->set_window_process(500, 42);  // the user's editor, in front
  desk.front->set_active(500);
  auto env = desk.activation_env();
  env->own_pid = 100;
  hud::set_activation_env(env);
  hud::hand_back_activation();  // no note is held before the surface comes up
  ASSERT_FALSE(hud::held_foreground_note());

  const auto episode = desk.pending->begin_episode(hud::CaptureMode::quick);
  ASSERT_TRUE(episode);
  (void)show_crop_surface(*desk.state, *desk.pending, *episode, {"display:1"},
                          hud::CaptureMode::quick);
  EXPECT_EQ(hud::held_foreground_note(),
            (hud::ForegroundNote{hud::ForegroundNote::Kind::other_app, 42}));
  desk.front->set_active(0);  // the crop window took it

  (void)desk.pending->take();
  leave_capture_mode(*desk.state, true);
  ASSERT_TRUE(desk.settle([&] { return desk.front->active() == 500u; }));
  EXPECT_FALSE(hud::held_foreground_note());
}

// Fails the save of a recording once its video is in the library.
bool fail_the_video_link(std::string_view step) {
  return step == "recording:video-linked";
}

TEST(RecordChord, WhileRecordingClosesTheOpenCropWindowStopsAndAnswersTheStop) {
  struct Case {
    const char* name;
    captures::testing::FaultHook fault;
    std::string answer;  // empty: none (null to the page)
    std::size_t saved;
  };
  const Case cases[] = {
      {"the stop saves the take", nullptr, "", 1},
      {"the save fails", &fail_the_video_link, "failure injected at recording:video-linked", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChordDesk desk;
    ASSERT_TRUE(
        desk.recording_hub->settings().set_experiment_enabled("screen-recording", true).ok());
    auto store = captures::CaptureStore::open(desk.recording_harness.data_dir(), "1.0");
    ASSERT_TRUE(store.ok()) << store.error_text();
    captures::attach_to_hub(*desk.recording_hub, *store);
    ASSERT_TRUE(recording::hub_start_recording(*desk.recording_hub, desk.source, std::nullopt).ok());

    // A crop window opened while the recording runs, with its frozen picture on disk.
    testkit::TempDir dir;
    const auto picture = dir.path() / "backdrop.png";
    std::ofstream(picture) << "x";
    const auto episode = desk.pending->begin_episode(hud::CaptureMode::screenshot);
    ASSERT_TRUE(episode);
    hud::SourceFrame frame;
    frame.path = picture.string();
    ASSERT_FALSE(desk.pending->fill_episode(*episode, std::nullopt, {{"display:1", frame}}, {}));
    auto crop = hud::create_crop_window(*desk.host, "display:1", base::RealRect{0, 0, 1920, 1080});
    ASSERT_TRUE(crop);
    (void)crop->show();

    captures::testing::set_fault_hook(c.fault);
    const auto answer = start_or_stop_recording(*desk.state);
    captures::testing::set_fault_hook(nullptr);
    EXPECT_EQ(answer.ok() ? std::string() : answer.error_text(), c.answer);
    EXPECT_FALSE(recording::is_recording(*desk.recording_hub));
    EXPECT_FALSE(desk.pending->crop_is_active());
    EXPECT_FALSE(std::filesystem::exists(picture));
    ASSERT_TRUE(desk.settle([&] { return !crop->is_visible(); }));
    EXPECT_EQ(desk.events_to("crop:display:1", "crop:clear").size(), 1u);
    auto listed = captures::list_captures(*store);
    ASSERT_TRUE(listed.ok()) << listed.error_text();
    EXPECT_EQ(listed->size(), c.saved);
  }
}

}  // namespace
}  // namespace orvane::capture_take
