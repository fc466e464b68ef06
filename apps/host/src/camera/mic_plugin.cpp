#include "camera/mic_plugin.hpp"

#include <algorithm>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::camera {

namespace {

constexpr std::string_view kMicLog = "orvane::mic_ext";

}  // namespace

std::string_view mic_plugin_phase_text(MicPluginPhase phase) {
  switch (phase) {
    case MicPluginPhase::Unknown:
      return "unknown";
    case MicPluginPhase::Unsupported:
      return "unsupported";
    case MicPluginPhase::Absent:
      return "absent";
    case MicPluginPhase::Installing:
      return "installing";
    case MicPluginPhase::Installed:
      return "installed";
    case MicPluginPhase::NeedsRestart:
      return "needs-restart";
    case MicPluginPhase::Failed:
      return "failed";
  }
  return "unknown";
}

std::string_view mic_plugin_phase_name(MicPluginPhase phase) {
  switch (phase) {
    case MicPluginPhase::Unknown:
      return "Unknown";
    case MicPluginPhase::Unsupported:
      return "Unsupported";
    case MicPluginPhase::Absent:
      return "Absent";
    case MicPluginPhase::Installing:
      return "Installing";
    case MicPluginPhase::Installed:
      return "Installed";
    case MicPluginPhase::NeedsRestart:
      return "NeedsRestart";
    case MicPluginPhase::Failed:
      return "Failed";
  }
  return "Unknown";
}

json::Value write_mic_plugin_phase(MicPluginPhase phase) {
  return json::Value(std::string(mic_plugin_phase_text(phase)));
}

json::Value write_mic_plugin_status(const MicPluginStatus& s) {
  json::Value v = json::Value::object();
  v["phase"] = write_mic_plugin_phase(s.phase);
  v["detail"] = s.detail ? json::Value(*s.detail) : json::Value(nullptr);
  v["installable"] = s.installable;
  v["guideUrl"] = s.guide_url ? json::Value(*s.guide_url) : json::Value(nullptr);
  return v;
}

std::string audio_cable_hint(const std::optional<platform::AudioCable>& cable) {
  if (!cable) return std::string(kNoCableText);
  return "Other apps can select \u201c" + cable->capture_name + "\u201d as their microphone.";
}

MicPluginState::MicPluginState(std::shared_ptr<platform::AudioEndpoints> endpoints, Emit emit)
    : endpoints_(std::move(endpoints)), emit_(std::move(emit)) {}

MicPluginState::~MicPluginState() {
  if (first_probe_.joinable()) first_probe_.join();
}

MicPluginStatus MicPluginState::status() const {
  std::lock_guard lock(status_mu_);
  return status_;
}

void MicPluginState::set_status(MicPluginStatus status) {
  {
    std::lock_guard lock(status_mu_);
    status_ = status;
  }
  if (emit_) base::run_contained([&] { emit_(write_mic_plugin_status(status)); });
}

std::optional<platform::AudioCable> MicPluginState::probe() {
  if (!endpoints_) return std::nullopt;
  std::optional<platform::AudioCable> cable;
  // Every failure inside the probe reads as no cable.
  base::run_contained([&] { cable = platform::probe_audio_cable(*endpoints_); });
  return cable;
}

void MicPluginState::probe_async(std::function<void(std::optional<platform::AudioCable>)> answer) {
  if (!endpoints_) return answer(std::nullopt);
  auto once = std::make_shared<std::function<void(std::optional<platform::AudioCable>)>>(
      std::move(answer));
  // Every failure inside the probe reads as no cable.
  const bool started = base::run_contained([&] {
    platform::probe_audio_cable_async(endpoints_, [once](std::optional<platform::AudioCable> c) {
      if (auto a = std::exchange(*once, nullptr)) a(std::move(c));
    });
  });
  if (!started) {
    if (auto a = std::exchange(*once, nullptr)) a(std::nullopt);
  }
}

bool MicPluginState::probe_due() {
  return probe_wait() == std::chrono::milliseconds::zero();
}

std::chrono::milliseconds MicPluginState::probe_wait() {
  std::lock_guard lock(probe_mu_);
  const auto now = Clock::now();
  if (last_probe_ && now - *last_probe_ < std::chrono::seconds(1)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*last_probe_ +
                                                                   std::chrono::seconds(1) - now);
    return std::max(left, std::chrono::milliseconds(1));
  }
  last_probe_ = now;
  return std::chrono::milliseconds::zero();
}

void MicPluginState::reconcile() {
  if (probe_due()) settle(probe());
}

void MicPluginState::settle(const std::optional<platform::AudioCable>& cable) {
  MicPluginStatus next;
  next.phase = cable ? MicPluginPhase::Installed : MicPluginPhase::Absent;
  next.detail = audio_cable_hint(cable);
  next.installable = false;
  if (!cable) next.guide_url = std::string(kMicDeviceGuideUrl);
  const MicPluginStatus current = status();
  if (next.phase == current.phase && current.detail && current.detail == next.detail) return;
  log::debug(kMicLog, "microphone plug-in phase {} \u2192 {} (probe {})",
             mic_plugin_phase_name(current.phase), mic_plugin_phase_name(next.phase),
             cable ? "Vending" : "Absent");
  set_status(std::move(next));
}

void MicPluginState::start_first_probe() {
  if (first_probe_.joinable()) return;
  try {
    first_probe_ = base::spawn_named("orvane-mic-probe", [this] { reconcile(); });
  } catch (const std::exception&) {
    // Not started: the status stays unknown until a refresh.
  }
}

Status MicPluginState::open_device_guide(const std::function<Status(std::string_view)>& open) {
  if (probe()) return fail(std::string(kNothingToInstall));
  if (!open) return fail("no opener for web pages");
  return open(kMicDeviceGuideUrl);
}

MicPluginStatus MicPluginState::run_step(MicPluginStep) const {
  return status();
}

}  // namespace orvane::camera
