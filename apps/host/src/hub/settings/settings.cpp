#include "hub/settings/settings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "hub/backends.hpp"
#include "hub/channels.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "store/rows.hpp"

namespace orvane::hub {
namespace {

constexpr std::string_view kSettingsTarget = "orvane::hub::settings";

const char* flag_text(bool on) {
  return on ? "true" : "false";
}

std::string compact(const json::Value& v) {
  return json::write(v);
}

json::Value member(const char* name, json::Value value) {
  json::Value j = json::Value::object();
  j[name] = std::move(value);
  return j;
}

// The stored set, or the empty set when there is no row or it does not parse; a failed
// read is an error, so that a change never overwrites a value it could not read.
Result<NameSet> read_set_locked(store::Connection& db, std::string_view key) {
  auto text = store::read_setting(db, key);
  if (!text.ok()) return text.error();
  if (!*text) return NameSet{};
  return parse_name_set(**text).value_or(NameSet{});
}

NameSet read_set(Hub& hub, std::string_view key) {
  auto text = hub.read_setting(key);
  if (!text) return {};
  return parse_name_set(*text).value_or(NameSet{});
}

base::Broadcast<Notice>& switch_channel(Channels& c, HostSwitch s) {
  switch (s) {
    case HostSwitch::mic:
      return c.microphone_switch;
    case HostSwitch::audio:
      return c.audio_switch;
    case HostSwitch::input:
      return c.input_switch;
    case HostSwitch::camera:
      return c.camera_switch;
    case HostSwitch::drawing:
      return c.drawing_switch;
    case HostSwitch::terminal:
      return c.terminals;
    case HostSwitch::transfer:
      return c.transfer_switch;
    case HostSwitch::roam:
      break;
  }
  return c.roam;
}

}  // namespace

std::string_view switch_key(HostSwitch s) {
  static constexpr std::string_view names[] = {
      "mic_enabled",     "audio_enabled",    "input_enabled",    "camera_enabled",
      "drawing_enabled", "terminal_enabled", "transfer_enabled", "roam_enabled"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view switch_event(HostSwitch s) {
  static constexpr std::string_view names[] = {
      "mic:changed",     "audio:changed",    "input:changed",    "camera:changed",
      "drawing:changed", "terminal:changed", "transfer:changed", "roam:changed"};
  return names[static_cast<std::size_t>(s)];
}

// ---- helpers ----

bool Settings::read_flag(std::string_view key, bool default_on) {
  auto text = hub_.read_setting(key);
  if (!text) return default_on;
  // Only the opposite word, exactly, changes the default.
  return default_on ? *text != "false" : *text == "true";
}

Status Settings::write_flag(std::string_view key, bool on) {
  return hub_.write_setting(key, flag_text(on));
}

std::string Settings::read_text(std::string_view key) {
  return hub_.read_setting(key).value_or(std::string());
}

std::optional<std::string> Settings::read_optional_text(std::string_view key) {
  auto text = hub_.read_setting(key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

Status Settings::announce_roam() {
  hub_.emit_if_ready("roam:changed", member("enabled", roam_enabled()));
  notify(hub_.channels().roam);
  return {};
}

// ---- switches ----

bool Settings::attach_auto() {
  return read_flag(keys::attach_auto, false);
}
Status Settings::set_attach_auto(bool on) {
  ORVANE_TRY(write_flag(keys::attach_auto, on));
  hub_.emit_if_ready("attach-auto:changed", member("on", on));
  return {};
}

bool Settings::cursor_grid() {
  return read_flag(keys::cursor_grid, true);
}
Status Settings::set_cursor_grid(bool on) {
  ORVANE_TRY(write_flag(keys::cursor_grid, on));
  hub_.emit_if_ready("cursor-grid:changed", member("on", on));
  return {};
}

bool Settings::developer_mode() {
  return read_flag(keys::developer_mode, false);
}
Status Settings::set_developer_mode(bool on) {
  return write_flag(keys::developer_mode, on);
}

bool Settings::capturable_windows() {
  return read_flag(keys::capturable_windows, false);
}
Status Settings::set_capturable_windows(bool on) {
  ORVANE_TRY(write_flag(keys::capturable_windows, on));
  hub_.effects().update_unseen_state();
  return {};
}

bool Settings::camera_ext_installed() {
  return read_flag(keys::camera_ext_installed, false);
}
Status Settings::set_camera_ext_installed(bool on) {
  return write_flag(keys::camera_ext_installed, on);
}

bool Settings::capture_reading_enabled() {
  return read_flag(keys::capture_reading_enabled, false);
}
Status Settings::set_capture_reading_enabled(bool on) {
  ORVANE_TRY(write_flag(keys::capture_reading_enabled, on));
  apply_capture_reading(capture_reading_enabled());
  return {};
}

bool Settings::roam_crossing() {
  return read_flag(keys::roam_crossing, false);
}
Status Settings::set_roam_crossing(bool on) {
  ORVANE_TRY(write_flag(keys::roam_crossing, on));
  return announce_roam();
}

bool Settings::host_switch(HostSwitch s) {
  return read_flag(switch_key(s), false);
}
Status Settings::set_host_switch(HostSwitch s, bool on) {
  ORVANE_TRY(write_flag(switch_key(s), on));
  notify(switch_channel(hub_.channels(), s));
  if (s == HostSwitch::camera) hub_.effects().update_vcam_stand_in();
  if (s == HostSwitch::transfer && !on) hub_.effects().transfers_turned_off();
  hub_.emit_if_ready(switch_event(s), member("enabled", on));
  return {};
}

bool Settings::virtual_monitor_enabled() {
  return read_flag(keys::virtual_monitor_enabled, false);
}

// ---- enumerations ----

Theme Settings::theme() {
  auto text = hub_.read_setting(keys::theme);
  return text ? parse_theme(*text).value_or(Theme::dark) : Theme::dark;
}
Status Settings::set_theme(Theme v) {
  ORVANE_TRY(hub_.write_setting(keys::theme, wire_name(v)));
  hub_.emit_if_ready("theme:changed", member("theme", std::string(wire_name(v))));
  return {};
}

LogLevel Settings::log_level() {
  auto text = hub_.read_setting(keys::log_level);
  return text ? parse_log_level(*text).value_or(LogLevel::debug) : LogLevel::debug;
}
Status Settings::set_log_level(LogLevel v) {
  return hub_.write_setting(keys::log_level, wire_name(v));
}

ClientLogLevel Settings::client_log_level() {
  auto text = hub_.read_setting(keys::client_log_level);
  return text ? parse_client_log_level(*text).value_or(ClientLogLevel::off) : ClientLogLevel::off;
}
Status Settings::set_client_log_level(ClientLogLevel v) {
  ORVANE_TRY(hub_.write_setting(keys::client_log_level, wire_name(v)));
  notify(hub_.channels().client_log_level);
  return {};
}

QualityPreset Settings::quality_preset() {
  auto text = hub_.read_setting(keys::quality_preset);
  return text ? parse_quality_preset(*text).value_or(QualityPreset::adaptive)
              : QualityPreset::adaptive;
}
Status Settings::set_quality_preset(QualityPreset v) {
  ORVANE_TRY(hub_.write_setting(keys::quality_preset, wire_name(v)));
  notify(hub_.channels().quality);
  hub_.emit_if_ready("quality:changed", member("preset", std::string(wire_name(v))));
  return {};
}

// ---- experiments ----

NameSet Settings::experiments() {
  return read_set(hub_, keys::experiments);
}

bool Settings::screen_recording_experiment_on() {
  return experiments().count(std::string(kScreenRecordingExperiment)) != 0;
}

Status Settings::set_experiment_enabled(std::string_view name, bool enabled) {
  NameSet set;
  {
    auto db = hub_.store();
    auto current = read_set_locked(*db, keys::experiments);
    if (!current.ok()) return current.error();
    set = std::move(current).value();
    if (enabled) {
      set.insert(std::string(name));
    } else {
      set.erase(std::string(name));
    }
    ORVANE_TRY(store::write_setting(*db, keys::experiments, compact(to_json(set))));
  }
  hub_.emit_if_ready("experiments:changed", member("enabled", to_json(set)));
  notify(hub_.channels().experiments);
  hub_.emit_if_ready("permissions:changed");
  if (enabled) return {};
  if (name == kVirtualCameraExperiment) return set_host_switch(HostSwitch::camera, false);
  if (name == kVirtualMicrophoneExperiment) return set_host_switch(HostSwitch::mic, false);
  if (name == kScreenRecordingExperiment) hub_.effects().stop_recording();
  return {};
}

// ---- captures and blobs ----

std::string Settings::capture_naming() {
  return hub_.read_setting(keys::capture_naming).value_or(std::string(kDefaultCaptureNaming));
}

Status Settings::set_capture_naming(std::string_view text) {
  ORVANE_TRY(hub_.write_setting(keys::capture_naming, text));
  if (auto store = hub_.capture_store()) store->set_naming_template(text);
  hub_.emit_if_ready("capture-naming:changed", member("template", std::string(text)));
  if (hub_.can_emit()) hub_.effects().push_capture_hud();
  return {};
}

CaptureRetention Settings::capture_retention() {
  auto text = hub_.read_setting(keys::capture_retention);
  CaptureRetention r =
      text ? parse_capture_retention(*text).value_or(CaptureRetention{}) : CaptureRetention{};
  r.archived_days = std::min(r.archived_days, kMaxRetentionDays);
  r.backup_days = std::min(r.backup_days, kMaxRetentionDays);
  return r;
}

Status Settings::set_capture_retention(std::uint32_t archived_days, std::uint32_t backup_days) {
  CaptureRetention r{std::min(archived_days, kMaxRetentionDays),
                     std::min(backup_days, kMaxRetentionDays)};
  ORVANE_TRY(hub_.write_setting(keys::capture_retention, compact(to_json(r))));
  if (auto store = hub_.capture_store()) store->set_retention_days(r.archived_days, r.backup_days);
  hub_.emit_if_ready("capture-retention:changed", to_json(r));
  return {};
}

BlobRetention Settings::blob_retention() {
  auto text = hub_.read_setting(keys::blob_retention);
  BlobRetention r = text ? parse_blob_retention(*text).value_or(BlobRetention{}) : BlobRetention{};
  r.grace_days = std::min(r.grace_days, kMaxRetentionDays);
  return r;
}

Status Settings::set_blob_retention(std::uint64_t cap_bytes, std::uint32_t grace_days) {
  BlobRetention r{std::min(grace_days, kMaxRetentionDays), cap_bytes};
  ORVANE_TRY(hub_.write_setting(keys::blob_retention, compact(to_json(r))));
  if (auto store = hub_.blob_store()) store->set_retention(r.cap_bytes, r.grace_days);
  return {};
}

CursorStyle Settings::cursor_capture() {
  CursorStyle style;
  std::optional<CursorStyle> stored;
  if (auto text = hub_.read_setting(keys::cursor_capture)) {
    if (auto parsed = parse_cursor_style(*text); parsed.ok()) stored = std::move(parsed).value();
  }
  if (!stored) {
    if (auto text = hub_.read_setting(keys::cursor_capture_legacy)) {
      if (auto parsed = parse_cursor_style(*text); parsed.ok()) {
        stored = std::move(parsed).value();
        stored->texture = "captured";
      }
    }
  }
  if (stored) style = std::move(*stored);
  return clamp_cursor_style(std::move(style));
}

Status Settings::set_cursor_capture(const CursorStyle& style) {
  return hub_.write_setting(keys::cursor_capture, compact(to_json(clamp_cursor_style(style))));
}

CropRegions Settings::last_crop_regions() {
  auto text = hub_.read_setting(keys::last_crop_regions);
  if (!text) return {};
  return parse_crop_regions(*text).value_or(CropRegions{});
}

void Settings::remember_crop_regions(std::string_view source_id, const CropRegion& region) {
  Status written;
  {
    auto db = hub_.store();
    auto text = store::read_setting(*db, keys::last_crop_regions);
    if (!text.ok()) {
      written = text.error();
    } else {
      CropRegions map;
      if (*text) map = parse_crop_regions(**text).value_or(CropRegions{});
      map[std::string(source_id)] = region;
      written = store::write_setting(*db, keys::last_crop_regions, compact(to_json(map)));
    }
  }
  if (!written.ok()) {
    log::warn(kSettingsTarget, "could not remember the last crop region: {}", written.error_text());
  }
}

void Settings::apply_capture_reading(bool enabled) {
  if (auto store = hub_.capture_store()) store->set_reading(enabled);
  hub_.emit_if_ready("capture-naming:changed", member("template", capture_naming()));
  if (hub_.can_emit()) hub_.effects().push_capture_hud();
}

Status Settings::adopt_capture_reading_default() {
  {
    auto db = hub_.store();
    auto stored = store::read_setting(*db, keys::capture_reading_enabled);
    if (stored.ok() && stored->has_value()) return {};
  }
  if (experiments().count(std::string(kCaptureInsightExperiment)) == 0) return {};
  return write_flag(keys::capture_reading_enabled, true);
}

// ---- texts ----

std::string Settings::code_theme() {
  return read_text(keys::code_theme);
}
Status Settings::set_code_theme(std::string_view text) {
  return hub_.write_setting(keys::code_theme, text);
}

std::string Settings::framing() {
  return read_text(keys::framing);
}
Status Settings::set_framing(std::string_view text) {
  return hub_.write_setting(keys::framing, text);
}

std::string Settings::camera_surface() {
  return read_text(keys::camera_surface);
}
namespace {
// Opening the camera's live surface builds its shader: a job of the blocking pool, run as the
// latest of its asks, so that the one who chose (the Settings page, on the main loop) does not
// wait for it and a quick run of choices opens the last of them.
struct CameraSurfaceOpening {
  explicit CameraSurfaceOpening(Hub& hub) {
    const auto& rt = hub.runtime();
    job = runtime::LatestJob::create(rt ? rt->blocking_pool() : nullptr, "camera live surface",
                                     [weak = hub.weak_from_this()] {
                                       if (auto h = weak.lock())
                                         h->settings().apply_camera_surface();
                                     });
  }
  std::shared_ptr<runtime::LatestJob> job;
};
}  // namespace

Status Settings::set_camera_surface(std::string_view text) {
  ORVANE_TRY(hub_.write_setting(keys::camera_surface, text));
  hub_.area<CameraSurfaceOpening>().job->ask();
  return {};
}

void Settings::apply_camera_surface() {
  auto choice = json::parse(camera_surface());
  hub_.effects().apply_camera_surface(hub_.plugins_dir(), choice.ok() ? &*choice : nullptr);
}

std::string Settings::plugin_values() {
  return read_text(keys::plugin_values);
}
Status Settings::set_plugin_values(std::string_view text) {
  return hub_.write_setting(keys::plugin_values, text);
}

std::string Settings::plugins_disabled() {
  return read_text(keys::plugins_disabled);
}
Status Settings::set_plugins_disabled(std::string_view text) {
  ORVANE_TRY(hub_.write_setting(keys::plugins_disabled, text));
  hub_.schedule_plugin_library_sync();
  return {};
}

std::optional<std::string> Settings::roam_peers() {
  return read_optional_text(keys::roam_peers);
}
Status Settings::set_roam_peers(std::string_view text) {
  ORVANE_TRY(hub_.write_setting(keys::roam_peers, text));
  return announce_roam();
}

std::optional<std::string> Settings::roam_layout() {
  return read_optional_text(keys::roam_layout);
}
Status Settings::set_roam_layout(std::string_view text) {
  ORVANE_TRY(hub_.write_setting(keys::roam_layout, text));
  return announce_roam();
}

std::string Settings::keychord() {
  auto text = hub_.read_setting(keys::keychord);
  const bool blank = !text || std::all_of(text->begin(), text->end(),
                                          [](unsigned char c) { return std::isspace(c) != 0; });
  return blank ? std::string(kDefaultKeychord) : *text;
}

Status Settings::set_keychord(std::string_view text) {
  ORVANE_TRY(hub_.write_setting(keys::keychord, text));
  notify(hub_.channels().drawing_shortcut);
  hub_.emit_if_ready("shortcuts:changed", json::Value(std::string(text)));
  return {};
}

// ---- MCP tools ----

NameSet Settings::mcp_tool_overrides() {
  // Both switches under one hold, so a change between the two reads is never half seen.
  NameSet off, on;
  {
    auto db = hub_.store();
    auto disabled = read_set_locked(*db, keys::mcp_disabled_tools);
    auto enabled = read_set_locked(*db, keys::mcp_enabled_tools);
    if (disabled.ok()) off = std::move(*disabled);
    if (enabled.ok()) on = std::move(*enabled);
  }
  for (std::string_view tool : kDefaultOffMcpTools) {
    if (on.count(std::string(tool)) == 0) off.insert(std::string(tool));
  }
  return off;
}

Status Settings::set_mcp_tools_enabled(const std::vector<std::string>& names, bool enabled) {
  auto db = hub_.store();
  ORVANE_ASSIGN(NameSet disabled, read_set_locked(*db, keys::mcp_disabled_tools));
  ORVANE_ASSIGN(NameSet on, read_set_locked(*db, keys::mcp_enabled_tools));
  for (const auto& name : names) {
    if (enabled) {
      disabled.erase(name);
      on.insert(name);
    } else {
      disabled.insert(name);
      on.erase(name);
    }
  }
  ORVANE_TRY(store::write_setting(*db, keys::mcp_disabled_tools, compact(to_json(disabled))));
  return store::write_setting(*db, keys::mcp_enabled_tools, compact(to_json(on)));
}

Status Settings::set_mcp_tool_enabled(std::string_view name, bool enabled) {
  return set_mcp_tools_enabled({std::string(name)}, enabled);
}

}  // namespace orvane::hub
