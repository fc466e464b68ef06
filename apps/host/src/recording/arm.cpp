#include "recording/arm.hpp"

#include "orvane/base/log.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kArmLog = "orvane::commands::recording";

template <class F, class... A>
void call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}

}  // namespace

Status arm_recording(const std::shared_ptr<ArmedRecording>& armed,
                     const std::shared_ptr<const ArmSteps>& steps, const std::string& source,
                     const std::optional<Region>& region, bool open_editor) {
  const ArmSteps& s = *steps;
  // The experiment check comes first, even while a recording runs.
  if (!s.experiment_on || !s.experiment_on()) return fail(std::string(kRecordingOff));
  if (s.is_recording && s.is_recording()) return fail(std::string(kAlreadyRecording));
  call(s.end_crop_episode);
  if (region) call(s.remember_region, source, *region);
  const std::uint64_t generation = armed->arm(source, region, open_editor);
  if (region) {
    call(s.show_outline, source, *region);
  } else {
    call(s.close_outline);
  }
  call(s.refresh_hud);
  // Once more after the step that leaving capture mode posted to the event loop.
  if (s.post_main && s.refresh_hud)
    (void)s.post_main("the controls HUD refresh at a recording's arming",
                      [steps] { steps->refresh_hud(); });
  run_arm_countdown(armed, steps, generation);
  return {};
}

void run_arm_countdown(const std::shared_ptr<ArmedRecording>& armed,
                       const std::shared_ptr<const ArmSteps>& steps, std::uint64_t generation) {
  if (!steps->after) return;
  steps->after(kArmStep, [armed, steps, generation] {
    const ArmSteps& s = *steps;
    ArmedTick tick = armed->tick(generation);
    switch (tick.kind) {
      case ArmedTick::Kind::cancelled:
        return;
      case ArmedTick::Kind::counting:
        call(s.refresh_hud);
        run_arm_countdown(armed, steps, generation);
        return;
      case ArmedTick::Kind::fire:
        break;
    }
    Status started = s.start ? s.start(tick.source_id, tick.region) : fail("no recorder");
    if (!started.ok()) {
      log::warn(kArmLog, "recording arm: start failed for {}: {}", tick.source_id,
                started.error_text());
      call(s.close_outline);
    } else if (tick.open_editor && s.is_recording && s.is_recording()) {
      call(s.open_editor_on_stop);
    }
    call(s.refresh_hud);
  });
}

bool cancel_arm_countdown(ArmedRecording& armed, const ArmSteps& steps) {
  if (!armed.take()) return false;
  call(steps.close_outline);
  call(steps.refresh_hud);
  return true;
}

}  // namespace orvane::recording
