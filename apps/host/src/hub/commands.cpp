#include "hub/commands.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "hub/backends.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"
#include "logging/logging.hpp"

namespace orvane::hub::commands {

Answer null_or_error(const Status& status) {
  if (!status.ok()) return status.error();
  return json::Value();
}

Answer set_attach_auto(Hub& hub, bool on) {
  return null_or_error(hub.settings().set_attach_auto(on));
}
Answer set_developer_mode(Hub& hub, bool on) {
  return null_or_error(hub.settings().set_developer_mode(on));
}
Answer set_capture_reading(Hub& hub, bool enabled) {
  return null_or_error(hub.settings().set_capture_reading_enabled(enabled));
}
Answer set_theme(Hub& hub, Theme theme) {
  return null_or_error(hub.settings().set_theme(theme));
}
Answer set_client_log_level(Hub& hub, ClientLogLevel level) {
  return null_or_error(hub.settings().set_client_log_level(level));
}
Answer set_quality_preset(Hub& hub, QualityPreset preset) {
  return null_or_error(hub.settings().set_quality_preset(preset));
}
Answer set_experiment_enabled(Hub& hub, std::string_view feature, bool enabled) {
  return null_or_error(hub.settings().set_experiment_enabled(feature, enabled));
}
Answer set_capture_naming(Hub& hub, std::string_view text) {
  return null_or_error(hub.settings().set_capture_naming(text));
}
Answer set_capture_retention(Hub& hub, const CaptureRetention& retention) {
  return null_or_error(
      hub.settings().set_capture_retention(retention.archived_days, retention.backup_days));
}
Answer set_cursor_capture(Hub& hub, const CursorStyle& cursor) {
  return null_or_error(hub.settings().set_cursor_capture(cursor));
}
Answer set_code_theme(Hub& hub, std::string_view theme) {
  return null_or_error(hub.settings().set_code_theme(theme));
}
Answer set_framing(Hub& hub, std::string_view spec) {
  return null_or_error(hub.settings().set_framing(spec));
}
Answer set_cloud_broker_enabled(Hub& hub, bool enabled) {
  return null_or_error(hub.cloud().set_broker_enabled(enabled));
}

Answer set_log_level(Hub& hub, LogLevel level, const logging::LogFilterHandle& reload) {
  Status st = hub.settings().set_log_level(level);
  if (!st.ok()) return st.error();
  logging::apply_log_level(reload, wire_name(level));
  return json::Value();
}

Answer set_capturable_windows(Hub& hub, bool on) {
  Status st = hub.settings().set_capturable_windows(on);
  if (!st.ok()) return st.error();
  hub.effects().reapply_surface_capture_policy();
  return json::Value();
}

json::Value quality_state(QualityPreset preset) {
  json::Value v = json::Value::object();
  v["preset"] = std::string(wire_name(preset));
  return v;
}

Answer list_network_interfaces(Hub& hub) {
  return to_json(hub.network().network_interfaces());
}

Answer get_selected_interface(Hub& hub) {
  auto record = hub.network().selected_interface_record();
  return record ? to_json(*record) : json::Value();
}

Answer set_interface_enabled(Hub& hub, std::string_view id, bool enabled) {
  Status st = hub.network().set_interface_enabled(id, enabled);
  if (!st.ok()) return st.error();
  return list_network_interfaces(hub);
}

Answer set_selected_interface(Hub& hub, std::string_view id) {
  Status st = hub.network().set_selected_interface(id);
  if (!st.ok()) return st.error();
  return get_selected_interface(hub);
}

Answer set_blob_retention(Hub& hub, const BlobRetention& retention) {
  Settings settings = hub.settings();
  Status st = settings.set_blob_retention(retention.cap_bytes, retention.grace_days);
  if (!st.ok()) return st.error();
  hub.emit_if_ready("blob-retention:changed", to_json(settings.blob_retention()));
  return json::Value();
}

Answer release_stored_file(Hub& hub, std::string_view hash) {
  const std::shared_ptr<BlobStoreLink> blobs = hub.blob_store();
  if (!blobs) return json::Value();
  return null_or_error(blobs->release_file(hash));
}

Answer set_camera_surface(Hub& hub, std::string_view spec) {
  return null_or_error(hub.settings().set_camera_surface(spec));
}

Answer set_roam_crossing(Hub& hub, bool enabled) {
  return null_or_error(hub.settings().set_roam_crossing(enabled));
}

json::Value mic_flow(Hub& hub) {
  const float level = hub.mic_level();
  MicFlowCounters& c = hub.mic_flow();
  json::Value out = json::Value::object();
  if (std::isfinite(level)) {
    // The shortest text of the 32-bit value, so 0.3f answers 0.3.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, level);
    *end = '\0';
    out["level"] = ec == std::errc() ? std::strtod(buf, nullptr) : static_cast<double>(level);
  } else {
    out["level"] = nullptr;
  }
  out["decoded"] = c.decoded.load();
  out["fed"] = c.fed.load();
  out["blocked"] = c.blocked.load();
  return out;
}

}  // namespace orvane::hub::commands
