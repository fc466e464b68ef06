#include "camera_ext/camera_ext.hpp"

#include "camera_ext/vcam_server.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "runtime/runtime.hpp"

namespace orvane::camera_ext {

namespace {

constexpr std::string_view kLog = "orvane::camera_ext";
constexpr std::string_view kImpLog = "orvane::camera_ext::imp";
constexpr std::string_view kChanged = "camera-ext:changed";

std::shared_ptr<hub::Hub> hub_of(commands::SharedState& app) {
  return app.get(commands::shared::hub);
}

}  // namespace

std::string_view phase_wire_text(CameraExtPhase phase) {
  switch (phase) {
    case CameraExtPhase::unknown:
      return "unknown";
    case CameraExtPhase::unsupported:
      return "unsupported";
    case CameraExtPhase::requesting:
      return "requesting";
    case CameraExtPhase::needs_approval:
      return "needs-approval";
    case CameraExtPhase::activated:
      return "activated";
    case CameraExtPhase::missing:
      return "missing";
    case CameraExtPhase::needs_reboot:
      return "needs-reboot";
    case CameraExtPhase::deactivated:
      return "deactivated";
    case CameraExtPhase::failed:
      return "failed";
  }
  return "unknown";
}

std::string_view phase_log_name(CameraExtPhase phase) {
  switch (phase) {
    case CameraExtPhase::unknown:
      return "Unknown";
    case CameraExtPhase::unsupported:
      return "Unsupported";
    case CameraExtPhase::requesting:
      return "Requesting";
    case CameraExtPhase::needs_approval:
      return "NeedsApproval";
    case CameraExtPhase::activated:
      return "Activated";
    case CameraExtPhase::missing:
      return "Missing";
    case CameraExtPhase::needs_reboot:
      return "NeedsReboot";
    case CameraExtPhase::deactivated:
      return "Deactivated";
    case CameraExtPhase::failed:
      return "Failed";
  }
  return "Unknown";
}

json::Value to_json(const CameraExtStatus& status) {
  json::Value v = json::Value::object();
  v["phase"] = std::string(phase_wire_text(status.phase));
  v["detail"] = status.detail ? json::Value(*status.detail) : json::Value(nullptr);
  return v;
}

CameraExtStatus CameraExtState::status() const {
  std::lock_guard lock(status_->mu);
  return status_->status;
}

void CameraExtState::set_status(commands::SharedState& app, CameraExtStatus status) {
  {
    std::lock_guard lock(status_->mu);
    status_->status = status;
  }
  if (auto hub = hub_of(app)) hub->emit_if_ready(kChanged, to_json(status));
}

void record_camera_ext_installed(commands::SharedState& app, bool installed) {
  auto hub = hub_of(app);
  if (!hub) return;
  auto stored = hub->settings().set_camera_ext_installed(installed);
  if (!stored.ok())
    log::warn(kLog, "failed to record the camera extension install state: {}", stored.error_text());
}

void CameraExtState::activate(commands::SharedState& app) {
  CameraExtStatus next;
  auto installed = install_vcam_server();
  if (!installed.ok()) {
    next = {CameraExtPhase::failed, "Couldn't install the camera: " + installed.error_text()};
  } else {
    // The copy in GStreamer's plug-in folder of this user is the whole publication: there
    // is no class registration beside it.
    record_camera_ext_installed(app, true);
    log::info(kImpLog, "virtual camera registered from {}", installed->string());
    next = {CameraExtPhase::activated, std::string(kActivatedDetail)};
  }
  set_status(app, std::move(next));
}

void CameraExtState::deactivate(commands::SharedState& app) {
  if (auto dir = vcam_filter_dir()) prune_vcam_server_copies(*dir, std::nullopt);
  record_camera_ext_installed(app, false);
  set_status(app, {CameraExtPhase::deactivated, std::nullopt});
}

void CameraExtState::reconcile(commands::SharedState& app) {
  {
    std::lock_guard lock(probe_->mu);
    const auto now = std::chrono::steady_clock::now();
    if (probe_->last && now - *probe_->last < std::chrono::seconds(1)) return;
    probe_->last = now;
  }
  const VcamProbe probe = probe_vcam_registration();
  auto hub = hub_of(app);
  const bool installed = hub && hub->settings().camera_ext_installed();
  const CameraExtPhase current = status().phase;
  CameraExtStatus next;
  switch (probe) {
    case VcamProbe::vending:
      if (current == CameraExtPhase::activated) return;
      next = {CameraExtPhase::activated, std::nullopt};
      break;
    case VcamProbe::absent:
      if (current != CameraExtPhase::unknown) return;
      // A check that finds nothing, with nothing set up before, says so: the phase stays
      // "not checked yet" only until the first check.
      next = installed ? CameraExtStatus{CameraExtPhase::missing, std::string(kMissingDetail)}
                       : CameraExtStatus{CameraExtPhase::deactivated, std::nullopt};
      break;
    case VcamProbe::foreign:
      return;
  }
  log::debug(kLog, "camera extension phase {} → {} (probe {})", phase_log_name(current),
             phase_log_name(next.phase), vcam_probe_name(probe));
  set_status(app, std::move(next));
}

void install_camera_ext_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  auto state_of = [](const Args& a) -> CameraExtState& {
    return a.shared<CameraExtState>("state");
  };
  // Both copy or remove the camera's plug-in file and write the store: on the blocking pool.
  b.async("activate_camera_extension", [state_of](Args a, commands::Finish done) {
    state_of(a).activate(a.app());
    done(json::Value(nullptr));
  });
  b.async("deactivate_camera_extension", [state_of](Args a, commands::Finish done) {
    state_of(a).deactivate(a.app());
    done(json::Value(nullptr));
  });
  b.sync("camera_extension_status",
         [state_of](const Args& a) -> Answer { return to_json(state_of(a).status()); });
  b.async("refresh_camera_extension", [](Args a, commands::Finish done) {
    auto state = a.app().get(commands::shared::camera_ext_state);
    if (!state) return done(fail("the camera extension is not set up"));
    auto work = [state, app = &a.app(), done] {
      state->reconcile(*app);
      done(to_json(state->status()));
    };
    auto hub = a.app().get(commands::shared::hub);
    if (!hub || !hub->runtime() || !hub->runtime()->post(work)) work();
  });
}

void start_camera_ext(const std::shared_ptr<commands::SharedState>& app) {
  auto state = std::make_shared<CameraExtState>();
  app->manage(commands::shared::camera_ext_state, state);
  auto hub = app->get(commands::shared::hub);
  auto first = [state, weak_app = std::weak_ptr<commands::SharedState>(app),
                weak = std::weak_ptr<hub::Hub>(hub)] {
    auto app = weak_app.lock();
    if (!app) return;
    state->reconcile(*app);
    if (auto h = weak.lock()) h->effects().update_vcam_stand_in();
  };
  if (!hub || !hub->runtime() || !hub->runtime()->post(first)) first();
}

}  // namespace orvane::camera_ext
