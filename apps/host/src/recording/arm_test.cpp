#include "recording/arm.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "recording/hub_recording.hpp"

namespace orvane::recording {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test moves it; jobs due by then run in order.
struct FakeClock {
  std::chrono::milliseconds now{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> due;
  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    while (!due.empty() && due.begin()->first <= until) {
      auto it = due.begin();
      now = it->first;
      auto job = std::move(it->second);
      due.erase(it);
      job();
    }
    now = until;
  }
};

// The arming wired to a fake clock; what each step did is noted in `log`.
struct Rig {
  std::shared_ptr<ArmedRecording> armed = std::make_shared<ArmedRecording>();
  FakeClock clock;
  std::vector<std::string> log;
  bool experiment = true;
  bool recording = false;
  bool start_fails = false;
  std::shared_ptr<ArmSteps> steps = std::make_shared<ArmSteps>();

  Rig() {
    steps->experiment_on = [this] { return experiment; };
    steps->is_recording = [this] { return recording; };
    steps->end_crop_episode = [this] { log.push_back("end-crop"); };
    steps->remember_region = [this](const std::string& s, const Region&) {
      log.push_back("remember " + s);
    };
    steps->show_outline = [this](const std::string& s, const Region&) {
      log.push_back("outline " + s);
    };
    steps->close_outline = [this] { log.push_back("outline closed"); };
    steps->refresh_hud = [this] {
      const auto left = armed->is_armed();
      log.push_back("hud " + (left ? std::to_string(*left) : std::string("-")) +
                    (recording ? " recording" : ""));
    };
    steps->post_main = [this](base::stall::JobName, std::function<void()> job) {
      log.push_back("posted");
      job();
      return true;
    };
    steps->after = [this](std::chrono::milliseconds d, std::function<void()> job) {
      clock.due.emplace(clock.now + d, std::move(job));
    };
    steps->start = [this](const std::string& s, const std::optional<Region>& r) -> Status {
      log.push_back("start " + s + (r ? " area" : ""));
      if (start_fails) return fail("recording capture failed: gone");
      recording = true;
      return {};
    };
    steps->open_editor_on_stop = [this] { log.push_back("open editor on stop"); };
  }
  Status arm(const std::string& source, std::optional<Region> region = std::nullopt,
             bool open_editor = false) {
    return arm_recording(armed, steps, source, region, open_editor);
  }
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

TEST(RecordingArm, CountsDownThreeStepsAndStarts) {
  Rig rig;
  ASSERT_TRUE(rig.arm("display:7", Region{0.1, 0.1, 0.5, 0.5}, true).ok());
  EXPECT_EQ(rig.take_log(), (Log{"end-crop", "remember display:7", "outline display:7", "hud 3",
                                 "posted", "hud 3"}));
  // Nothing moves before a whole second has passed.
  rig.clock.advance(999ms);
  EXPECT_EQ(rig.take_log(), Log{});
  const struct {
    std::chrono::milliseconds by;
    Log want;
  } steps[] = {
      {1ms, {"hud 2"}},
      {1000ms, {"hud 1"}},
      {1000ms, {"start display:7 area", "open editor on stop", "hud - recording"}},
      {5000ms, {}},
  };
  for (const auto& s : steps) {
    rig.clock.advance(s.by);
    EXPECT_EQ(rig.take_log(), s.want) << rig.clock.now.count();
  }
  EXPECT_FALSE(rig.armed->is_armed());
}

TEST(RecordingArm, RefusalsChangeNothing) {
  const struct {
    bool experiment, recording;
    std::string_view text;
  } cases[] = {
      // The experiment check comes first, even while a recording runs.
      {false, true, kRecordingOff},
      {false, false, kRecordingOff},
      {true, true, "a recording is already in progress"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.experiment = c.experiment;
    rig.recording = c.recording;
    auto st = rig.arm("display:1", Region{0, 0, 1, 1});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error_text(), c.text);
    EXPECT_EQ(rig.take_log(), Log{});
    EXPECT_FALSE(rig.armed->is_armed());
    EXPECT_TRUE(rig.clock.due.empty());
  }
}

TEST(RecordingArm, ArmingAgainRestartsAndOnlyTheLastStarts) {
  Rig rig;
  ASSERT_TRUE(rig.arm("display:1", Region{0, 0, 1, 1}).ok());
  rig.clock.advance(1500ms);
  // The second arm has no region: the first's outline closes and the count is 3 again.
  ASSERT_TRUE(rig.arm("display:2").ok());
  EXPECT_EQ(rig.take_log(),
            (Log{"end-crop", "remember display:1", "outline display:1", "hud 3", "posted", "hud 3",
                 "hud 2", "end-crop", "outline closed", "hud 3", "posted", "hud 3"}));
  // The first task's next step is stale: it ends without a HUD refresh.
  rig.clock.advance(500ms);
  EXPECT_EQ(rig.take_log(), Log{});
  rig.clock.advance(2500ms);
  EXPECT_EQ(rig.take_log(), (Log{"hud 2", "hud 1", "start display:2", "hud - recording"}));
  rig.clock.advance(5000ms);
  EXPECT_EQ(rig.take_log(), Log{});
}

TEST(RecordingArm, CancelStopsTheCountdownAndAFailedStartClosesTheOutline) {
  Rig rig;
  ASSERT_TRUE(rig.arm("display:1", Region{0, 0, 1, 1}).ok());
  rig.clock.advance(1000ms);
  (void)rig.take_log();
  cancel_arm_countdown(*rig.armed, *rig.steps);
  EXPECT_EQ(rig.take_log(), (Log{"outline closed", "hud -"}));
  // Cancelling again, with nothing armed, does nothing; no recording starts.
  cancel_arm_countdown(*rig.armed, *rig.steps);
  rig.clock.advance(5000ms);
  EXPECT_EQ(rig.take_log(), Log{});

  // A start that fails after the countdown: warned, outline closed, no editor flag.
  rig.start_fails = true;
  ASSERT_TRUE(rig.arm("display:3", Region{0, 0, 1, 1}, true).ok());
  (void)rig.take_log();
  rig.clock.advance(3000ms);
  EXPECT_EQ(rig.take_log(),
            (Log{"hud 2", "hud 1", "start display:3 area", "outline closed", "hud -"}));
  // A cancel after the last step took the armed recording has no effect.
  cancel_arm_countdown(*rig.armed, *rig.steps);
  EXPECT_EQ(rig.take_log(), Log{});
}

}  // namespace
}  // namespace orvane::recording
