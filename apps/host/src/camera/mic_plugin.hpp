// The microphone plug-in: a virtual audio cable set up by the user, into which the program
// plays a connected device's microphone so that other programs record it as a microphone.
// The program never sets the cable up itself; it finds it among the sound server's
// endpoints by name, tells the pages what to do ("mic-plugin:changed") and opens a guide.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "platform/audio_cable/audio_cable.hpp"

namespace orvane::camera {

enum class MicPluginPhase {
  Unknown,
  Unsupported,
  Absent,
  Installing,
  Installed,
  NeedsRestart,
  Failed
};

// "unknown", "unsupported", "absent", "installing", "installed", "needs-restart", "failed".
std::string_view mic_plugin_phase_text(MicPluginPhase phase);
// The name log lines use ("Unknown", "NeedsRestart", ...).
std::string_view mic_plugin_phase_name(MicPluginPhase phase);

struct MicPluginStatus {
  MicPluginPhase phase = MicPluginPhase::Unknown;
  std::optional<std::string> detail;
  bool installable = false;
  std::optional<std::string> guide_url;
  bool operator==(const MicPluginStatus&) const = default;
};

json::Value write_mic_plugin_phase(MicPluginPhase phase);
// {"phase", "detail" (null when absent), "installable", "guideUrl" (null when absent)}.
json::Value write_mic_plugin_status(const MicPluginStatus& status);

// The page that shows how to set up a cable on this system.
inline constexpr std::string_view kMicDeviceGuideUrl =
    "https://www.freedesktop.org/wiki/Software/PulseAudio/Documentation/User/Modules/"
    "#module-null-sink";
inline constexpr std::string_view kNoCableText =
    "No virtual audio cable is set up. Orvane plays a connected device's microphone into "
    "one, and other apps record from it. Make one with two commands: pactl load-module "
    "module-null-sink sink_name=orvane_cable, then pactl load-module module-remap-source "
    "master=orvane_cable.monitor source_name=orvane_mic.";
inline constexpr std::string_view kNothingToInstall =
    "There is nothing to install on this computer.";

// The detail for a probe: how other programs pick the cable found, else what to set up.
std::string audio_cable_hint(const std::optional<platform::AudioCable>& cable);

enum class MicPluginStep { install, uninstall };

class MicPluginState {
 public:
  using Clock = std::chrono::steady_clock;
  // Emits "mic-plugin:changed" with the status to every window.
  using Emit = std::function<void(const json::Value& status)>;

  // Phase unknown, no detail, not installable, no guide, no probe yet.
  MicPluginState(std::shared_ptr<platform::AudioEndpoints> endpoints, Emit emit);
  // Waits for the start-up probe.
  ~MicPluginState();
  MicPluginState(const MicPluginState&) = delete;
  MicPluginState& operator=(const MicPluginState&) = delete;

  MicPluginStatus status() const;
  // Replaces the status, then emits it (outside the lock; a failed emission is ignored).
  void set_status(MicPluginStatus status);
  // Probes (at most once a second; the time is taken before probing) and moves the phase
  // between absent and installed, with the detail and the guide following.
  void reconcile();
  // The two halves of reconcile() for a caller that awaits the probe: whether one is due
  // (taking its time when it is), and the move for what it found.
  bool probe_due();
  // The same for a caller that probes once the second is over: zero when a probe is due
  // now (its time taken), else how long until one is.
  std::chrono::milliseconds probe_wait();
  void settle(const std::optional<platform::AudioCable>& cable);
  // Finds the cable holding no thread while the sound server is asked: `answer` is called
  // once, on the sound server's loop thread or before this returns (it must not wait).
  void probe_async(std::function<void(std::optional<platform::AudioCable>)> answer);
  // Runs the first reconcile on a thread of its own, joined by the destructor.
  void start_first_probe();
  // Finds the cable now, without the once-a-second limit.
  std::optional<platform::AudioCable> probe();
  // With a cable present: "There is nothing to install on this computer."; else opens the
  // guide page through `open` (its error, if any).
  Status open_device_guide(const std::function<Status(std::string_view)>& open);
  // Nothing can be installed or removed here: the current status, nothing emitted.
  MicPluginStatus run_step(MicPluginStep step) const;

 private:
  std::shared_ptr<platform::AudioEndpoints> endpoints_;
  Emit emit_;
  mutable std::mutex status_mu_;
  MicPluginStatus status_;
  std::mutex probe_mu_;
  std::optional<Clock::time_point> last_probe_;
  std::thread first_probe_;
};

}  // namespace orvane::camera
