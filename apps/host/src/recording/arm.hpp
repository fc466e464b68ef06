// Arming a recording from the crop window: the checks, the steps that end the crop episode,
// and the countdown task that starts the recording three one-second steps later.
//
// Everything the arming touches outside the armed state goes through `ArmSteps`, so that the
// program wires the real areas in and tests drive the countdown on a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/result.hpp"
#include "orvane/base/stall_watch.hpp"
#include "recording/armed.hpp"

namespace orvane::recording {

inline constexpr std::chrono::milliseconds kArmStep{1000};

struct ArmSteps {
  std::function<bool()> experiment_on;
  std::function<bool()> is_recording;
  // Ends an open crop episode: its pending capture's frames are deleted, capture mode is left
  // and activation handed back.
  std::function<void()> end_crop_episode;
  std::function<void(const std::string& source, const Region& region)> remember_region;
  std::function<void(const std::string& source, const Region& region)> show_outline;
  std::function<void()> close_outline;
  // Brings the controls HUD in line (it shows the countdown); callable from any thread.
  std::function<void()> refresh_hud;
  // Runs a job on the event-loop thread; false when it could not be posted.
  std::function<bool(base::stall::JobName, std::function<void()>)> post_main;
  // Runs a job once after a delay, without holding a thread for the wait.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  std::function<Status(const std::string& source, const std::optional<Region>& region)> start;
  // Marks the running recording so that its capture opens in the editor when it stops.
  std::function<void()> open_editor_on_stop;
};

inline constexpr std::string_view kAlreadyRecording = "a recording is already in progress";

// The body of `recording_arm`: refuses while the experiment is off or a recording exists,
// else ends the crop episode, remembers the region, arms (countdown 3), shows or closes the
// outline, refreshes the HUD now and once more from the event loop, and starts the countdown.
Status arm_recording(const std::shared_ptr<ArmedRecording>& armed,
                     const std::shared_ptr<const ArmSteps>& steps, const std::string& source,
                     const std::optional<Region>& region, bool open_editor);

// One countdown task for the generation armed: a step each second; a stale generation ends
// it quietly, the last step starts the recording.
void run_arm_countdown(const std::shared_ptr<ArmedRecording>& armed,
                       const std::shared_ptr<const ArmSteps>& steps, std::uint64_t generation);

// `recording_cancel_countdown`: disarms; when something was armed the outline closes and the
// HUD is refreshed. Answers whether something was armed.
bool cancel_arm_countdown(ArmedRecording& armed, const ArmSteps& steps);

}  // namespace orvane::recording
