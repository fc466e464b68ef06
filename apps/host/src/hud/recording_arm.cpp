// The crop window's arming of a recording and the controls HUD's cancel of its countdown:
// the arming's steps wired to the crop episode, the controls HUD, the record outline and
// the runtime's timers.
#include "hud/recording_arm.hpp"

#include <boost/asio/steady_timer.hpp>

#include "captures/media.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hud/crop_window.hpp"
#include "hud/pending_capture.hpp"
#include "recording/arm.hpp"
#include "recording/hub_recording.hpp"
#include "recording/source_facts.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "surface/host.hpp"
#include "surface/neighbours.hpp"

namespace orvane::hud {

namespace {

using recording::ArmedRecording;
using recording::ArmSteps;
using recording::Region;

void refresh_controls_hud() {
  auto panels_of = surface::slots::hud_panels.get();
  if (auto panels = panels_of ? panels_of() : nullptr) panels->refresh_controls_hud();
}

// The arming's steps in the running program. The shared objects stay registered for the
// life of the program; the steps hold them weakly all the same.
std::shared_ptr<const ArmSteps> program_arm_steps(commands::SharedState& app) {
  auto steps = std::make_shared<ArmSteps>();
  std::weak_ptr<hub::Hub> weak_hub = app.get(commands::shared::hub);
  std::weak_ptr<PendingCapture> weak_pending = app.get(commands::shared::pending_capture);
  std::weak_ptr<surface::SurfaceHost> weak_host = app.get(commands::shared::surface_host);
  // The application handle outlives every command call.
  commands::SharedState* state = &app;
  steps->experiment_on = [weak_hub] {
    auto h = weak_hub.lock();
    return h && h->settings().screen_recording_experiment_on();
  };
  steps->is_recording = [weak_hub] {
    auto h = weak_hub.lock();
    return h && recording::is_recording(*h);
  };
  steps->end_crop_episode = [state, weak_pending] {
    if (auto pending = weak_pending.lock()) cancel_pending_capture(*state, *pending);
  };
  steps->remember_region = [weak_hub](const std::string& source, const Region& r) {
    if (auto h = weak_hub.lock())
      h->settings().remember_crop_regions(source, hub::CropRegion{r.x, r.y, r.width, r.height});
  };
  steps->show_outline = [](const std::string& source, const Region& r) {
    if (auto outline = recording::slots::record_outline.get())
      outline(std::pair{source, captures::to_json(r)});
  };
  steps->close_outline = [] {
    if (auto outline = recording::slots::record_outline.get()) outline(std::nullopt);
  };
  steps->refresh_hud = &refresh_controls_hud;
  steps->post_main = [weak_host](base::stall::JobName name, std::function<void()> job) {
    auto host = weak_host.lock();
    return host && host->post_window_work(name, std::move(job)).ok();
  };
  steps->after = [weak_hub](std::chrono::milliseconds delay, std::function<void()> job) {
    auto h = weak_hub.lock();
    if (!h) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(h->runtime()->io(), delay);
    // A tick may start the recording, which builds its pipeline: the job runs on a
    // blocking worker, not on the runtime's.
    std::weak_ptr<hub::Hub> weak = h;
    timer->async_wait([timer, weak, job = std::move(job)](const boost::system::error_code& ec) {
      auto hub = weak.lock();
      if (ec || !hub) return;
      hub->runtime()->blocking().submit("recording countdown", job, {});
    });
  };
  steps->start = [weak_hub](const std::string& source,
                            const std::optional<Region>& region) -> Status {
    auto h = weak_hub.lock();
    if (!h) return fail("the program is shutting down");
    auto started = recording::hub_start_recording(*h, source, region);
    if (!started.ok()) return started.error();
    return {};
  };
  steps->open_editor_on_stop = [weak_hub] {
    if (auto h = weak_hub.lock()) recording::open_editor_on_stop(*h);
  };
  return steps;
}

// The page's region, fractions of the source's picture.
std::optional<Region> region_arg(const std::optional<json::Value>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto num = [&](const char* k) {
    return value->contains(k) && (*value)[k].is_number() ? (*value)[k].get<double>() : 0.0;
  };
  return Region{num("x"), num("y"), num("width"), num("height")};
}

}  // namespace

bool cancel_recording_countdown(commands::SharedState& app) {
  auto armed = app.get(commands::shared::armed_recording);
  return armed && recording::cancel_arm_countdown(*armed, *program_arm_steps(app));
}

void install_recording_arm_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("recording_arm", [](const Args& a) -> Answer {
    Status st = recording::arm_recording(a.shared_ptr<ArmedRecording>("armed"),
                                         program_arm_steps(a.app()), a.get<std::string>("source"),
                                         region_arg(a.get<std::optional<json::Value>>("region")),
                                         a.get<std::optional<bool>>("openEditor").value_or(false));
    if (!st.ok()) return st.error();
    return json::Value(nullptr);
  });
  b.sync("recording_cancel_countdown", [](const Args& a) -> Answer {
    (void)recording::cancel_arm_countdown(a.shared<ArmedRecording>("armed"),
                                          *program_arm_steps(a.app()));
    return json::Value(nullptr);
  });
}

}  // namespace orvane::hud
