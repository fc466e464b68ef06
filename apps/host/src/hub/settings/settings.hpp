// Typed access to the settings rows. Every reader queries the store and never fails (a
// missing row, a failed read or a value that does not parse gives the key's default);
// every writer stores the value under the store lock and, only when the store took it,
// runs what follows the change: its channel notice, its page event, its effect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/settings/values.hpp"
#include "orvane/base/result.hpp"

namespace orvane::hub {

class Hub;

namespace keys {
inline constexpr std::string_view attach_auto = "attach_auto";
inline constexpr std::string_view cursor_grid = "cursor_grid";
inline constexpr std::string_view developer_mode = "developer_mode";
inline constexpr std::string_view capturable_windows = "capturable_windows";
inline constexpr std::string_view camera_ext_installed = "camera_ext_installed";
inline constexpr std::string_view capture_reading_enabled = "capture_reading_enabled";
inline constexpr std::string_view roam_crossing = "roam_crossing";
inline constexpr std::string_view theme = "theme";
inline constexpr std::string_view log_level = "log_level";
inline constexpr std::string_view client_log_level = "client_log_level";
inline constexpr std::string_view quality_preset = "quality_preset";
inline constexpr std::string_view experiments = "experiments";
inline constexpr std::string_view capture_naming = "capture_naming";
inline constexpr std::string_view capture_retention = "capture_retention";
inline constexpr std::string_view blob_retention = "blob_retention";
inline constexpr std::string_view cursor_capture = "cursor_capture@2";
inline constexpr std::string_view cursor_capture_legacy = "cursor_capture";
inline constexpr std::string_view last_crop_regions = "last_crop_regions";
inline constexpr std::string_view code_theme = "code_theme";
inline constexpr std::string_view framing = "framing";
inline constexpr std::string_view camera_surface = "camera_surface";
inline constexpr std::string_view plugin_values = "plugin_values";
inline constexpr std::string_view plugins_disabled = "plugins_disabled";
inline constexpr std::string_view mcp_disabled_tools = "mcp_disabled_tools";
inline constexpr std::string_view mcp_enabled_tools = "mcp_enabled_tools";
inline constexpr std::string_view roam_peers = "roam_peers";
inline constexpr std::string_view roam_layout = "roam_layout";
inline constexpr std::string_view virtual_monitor_enabled = "virtual_monitor_enabled";
inline constexpr std::string_view keychord = "keychord";
}  // namespace keys

inline constexpr std::string_view kDefaultCaptureNaming = "{app} - {window}";
inline constexpr std::string_view kDefaultKeychord = "CmdOrCtrl+Shift+Space";
inline constexpr std::string_view kScreenRecordingExperiment = "screen-recording";
inline constexpr std::string_view kVirtualCameraExperiment = "virtual-camera";
inline constexpr std::string_view kVirtualMicrophoneExperiment = "virtual-microphone";
inline constexpr std::string_view kCaptureInsightExperiment = "capture-insight";
// MCP tools that are off unless switched on.
inline constexpr std::string_view kDefaultOffMcpTools[] = {"run_command"};

// The host's switches for what remote clients may use; each change is announced with
// "<area>:changed" {"enabled": value} and a notice on the matching channel.
enum class HostSwitch : std::uint8_t {
  mic,
  audio,
  input,
  camera,
  drawing,
  terminal,
  transfer,
  roam,
};
std::string_view switch_key(HostSwitch s);    // "mic_enabled", ...
std::string_view switch_event(HostSwitch s);  // "mic:changed", ...

class Settings {
 public:
  explicit Settings(Hub& hub) : hub_(hub) {}

  // ---- switches ----
  bool attach_auto();
  Status set_attach_auto(bool on);
  bool cursor_grid();
  Status set_cursor_grid(bool on);
  bool developer_mode();
  Status set_developer_mode(bool on);
  bool capturable_windows();
  Status set_capturable_windows(bool on);
  bool camera_ext_installed();
  Status set_camera_ext_installed(bool on);
  bool capture_reading_enabled();
  Status set_capture_reading_enabled(bool on);
  bool roam_crossing();
  Status set_roam_crossing(bool on);
  bool host_switch(HostSwitch s);
  Status set_host_switch(HostSwitch s, bool on);
  bool input_enabled() { return host_switch(HostSwitch::input); }
  bool roam_enabled() { return host_switch(HostSwitch::roam); }
  bool virtual_monitor_enabled();

  // ---- enumerations ----
  Theme theme();
  Status set_theme(Theme v);
  LogLevel log_level();
  Status set_log_level(LogLevel v);
  ClientLogLevel client_log_level();
  Status set_client_log_level(ClientLogLevel v);
  QualityPreset quality_preset();
  Status set_quality_preset(QualityPreset v);

  // ---- experiments ----
  NameSet experiments();
  bool screen_recording_experiment_on();
  // Adds or removes the name in one store-lock hold, so concurrent changes keep each
  // other. Switching off "virtual-camera", "virtual-microphone" or "screen-recording"
  // also switches off what depends on it; the error of that is returned.
  Status set_experiment_enabled(std::string_view name, bool enabled);

  // ---- captures and blobs ----
  std::string capture_naming();
  Status set_capture_naming(std::string_view text);
  CaptureRetention capture_retention();
  Status set_capture_retention(std::uint32_t archived_days, std::uint32_t backup_days);
  BlobRetention blob_retention();
  Status set_blob_retention(std::uint64_t cap_bytes, std::uint32_t grace_days);
  CursorStyle cursor_capture();
  Status set_cursor_capture(const CursorStyle& style);
  CropRegions last_crop_regions();
  // Never fails; a failed write is logged.
  void remember_crop_regions(std::string_view source_id, const CropRegion& region);
  void apply_capture_reading(bool enabled);
  Status adopt_capture_reading_default();

  // ---- texts kept as the page sends them ----
  std::string code_theme();
  Status set_code_theme(std::string_view text);
  std::string framing();
  Status set_framing(std::string_view text);
  std::string camera_surface();
  // Stores the camera's live-surface choice; the surface opens on the blocking pool.
  Status set_camera_surface(std::string_view text);
  void apply_camera_surface();
  std::string plugin_values();
  Status set_plugin_values(std::string_view text);
  std::string plugins_disabled();
  Status set_plugins_disabled(std::string_view text);
  std::optional<std::string> roam_peers();
  Status set_roam_peers(std::string_view text);
  std::optional<std::string> roam_layout();
  Status set_roam_layout(std::string_view text);
  std::string keychord();
  Status set_keychord(std::string_view text);

  // ---- MCP tools ----
  // The tools that are off.
  NameSet mcp_tool_overrides();
  // Both sets change in one store-lock hold.
  Status set_mcp_tools_enabled(const std::vector<std::string>& names, bool enabled);
  Status set_mcp_tool_enabled(std::string_view name, bool enabled);

 private:
  bool read_flag(std::string_view key, bool default_on);
  Status write_flag(std::string_view key, bool on);
  std::string read_text(std::string_view key);
  std::optional<std::string> read_optional_text(std::string_view key);
  Status announce_roam();

  Hub& hub_;
};

}  // namespace orvane::hub
