// The virtual camera offered as an extension the user switches on and off: its phase and a
// short text for the pages, moved by activation (install the plug-in for this user),
// deactivation (remove the copies) and reconciliation with what the plug-in folder holds.
// The settings row camera_ext_installed remembers a successful activation; every change of
// status is announced to the pages as "camera-ext:changed" {"phase", "detail"}.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/json/value.hpp"

namespace orvane::commands {
class SharedState;
class Bodies;
}  // namespace orvane::commands

namespace orvane::camera_ext {

enum class CameraExtPhase {
  unknown,
  unsupported,
  requesting,
  needs_approval,
  activated,
  missing,
  needs_reboot,
  deactivated,
  failed,
};
// "unknown", "unsupported", "requesting", "needs-approval", "activated", "missing",
// "needs-reboot", "deactivated", "failed".
std::string_view phase_wire_text(CameraExtPhase phase);
// Unknown, Unsupported, ... as log lines name them.
std::string_view phase_log_name(CameraExtPhase phase);

struct CameraExtStatus {
  CameraExtPhase phase = CameraExtPhase::unknown;
  std::optional<std::string> detail;
  bool operator==(const CameraExtStatus&) const = default;
};
// {"phase": wire text, "detail": text or null}
json::Value to_json(const CameraExtStatus& status);

inline constexpr std::string_view kActivatedDetail =
    "Apps that were already open may need restarting before “Orvane Camera” appears in their "
    "camera menu; one that still doesn't list it wants this computer restarted.";
inline constexpr std::string_view kMissingDetail =
    "“Orvane Camera” was set up on this computer but the system isn't offering the device. Run "
    "setup again — a restart may be needed to finish.";

class CameraExtState {
 public:
  CameraExtStatus status() const;
  // Replaces the status and announces it to the pages.
  void set_status(commands::SharedState& app, CameraExtStatus status);
  // Installs the plug-in for this user; the outcome is the new status (always announced).
  void activate(commands::SharedState& app);
  // Removes every installed copy that no application holds; phase deactivated.
  void deactivate(commands::SharedState& app);
  // Compares with the plug-in folder, at most once a second; announces only a change.
  void reconcile(commands::SharedState& app);

 private:
  struct StatusCell {
    std::mutex mu;
    CameraExtStatus status;
  };
  struct ProbeCell {
    std::mutex mu;
    std::optional<std::chrono::steady_clock::time_point> last;
  };
  std::shared_ptr<StatusCell> status_ = std::make_shared<StatusCell>();
  std::shared_ptr<ProbeCell> probe_ = std::make_shared<ProbeCell>();
};

// Stores camera_ext_installed when the Hub is registered; a failure is logged.
void record_camera_ext_installed(commands::SharedState& app, bool installed);

// activate/deactivate_camera_extension, camera_extension_status, refresh_camera_extension.
void install_camera_ext_commands(commands::Bodies& bodies);

// Start-up: registers the state and runs its first reconciliation on the runtime, after
// which the virtual camera's stand-in is decided again.
void start_camera_ext(const std::shared_ptr<commands::SharedState>& app);

}  // namespace orvane::camera_ext
