// Bodies of the Settings and HUD pages' commands that do one thing with the Hub: call
// one operation with the decoded arguments, then answer null or a value read after the
// change, or the failure's display text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hub/settings/values.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::logging {
class LogFilterHandle;
}

namespace orvane::hub {
class Hub;
}

namespace orvane::hub::commands {

// What a command answers: its result as JSON (null when it has none) or an error whose
// text the page shows.
using Answer = Result<json::Value>;
Answer null_or_error(const Status& status);

// Settings page.
Answer set_attach_auto(Hub& hub, bool on);
Answer set_developer_mode(Hub& hub, bool on);
Answer set_capture_reading(Hub& hub, bool enabled);
Answer set_theme(Hub& hub, Theme theme);
Answer set_client_log_level(Hub& hub, ClientLogLevel level);
Answer set_quality_preset(Hub& hub, QualityPreset preset);
Answer set_experiment_enabled(Hub& hub, std::string_view feature, bool enabled);
Answer set_capture_naming(Hub& hub, std::string_view text);
Answer set_capture_retention(Hub& hub, const CaptureRetention& retention);
Answer set_cursor_capture(Hub& hub, const CursorStyle& cursor);
Answer set_code_theme(Hub& hub, std::string_view theme);
Answer set_framing(Hub& hub, std::string_view spec);
Answer set_cloud_broker_enabled(Hub& hub, bool enabled);
// Stores the level, then installs "info,orvane=<level>,orvane::client=debug" through the
// reload handle (whose outcome is not reported).
Answer set_log_level(Hub& hub, LogLevel level, const logging::LogFilterHandle& reload);
// Stores the switch, then has the program's windows and surfaces apply it.
Answer set_capturable_windows(Hub& hub, bool on);

// The answers of get commands whose JSON form is not the plain value.
json::Value quality_state(QualityPreset preset);  // {"preset": name}

// Network interfaces.
Answer list_network_interfaces(Hub& hub);
Answer get_selected_interface(Hub& hub);  // the record, or null
Answer set_interface_enabled(Hub& hub, std::string_view id, bool enabled);
Answer set_selected_interface(Hub& hub, std::string_view id);

// Stores the retention, then emits "blob-retention:changed" with the value read back.
Answer set_blob_retention(Hub& hub, const BlobRetention& retention);
// Releases the stored file with that content hash; nothing to do while no blob store is open.
Answer release_stored_file(Hub& hub, std::string_view hash);
Answer set_camera_surface(Hub& hub, std::string_view spec);
Answer set_roam_crossing(Hub& hub, bool enabled);

// {"level", "decoded", "fed", "blocked"}: the connected device's microphone as heard now
// (a level that is not finite is null).
json::Value mic_flow(Hub& hub);

}  // namespace orvane::hub::commands
