// The agent tools that act for the operator: the permission gate in front of commands and
// of camera or sound in recordings, run_command, the cloud file tools, the recording tools,
// the client connection tools and the mode ladder of a virtual monitor.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/gates.hpp"
#include "access/model.hpp"
#include "access/oauth.hpp"
#include "access/tokens.hpp"
#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "cloud/account.hpp"
#include "cloud/files.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"
#include "identity/identity.hpp"
#include "mcp/agent_router.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tools.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/time.hpp"
#include "recording/hub_recording.hpp"
#include "recording/webcam_overlay.hpp"
#include "store/rows.hpp"
#include "terminals/registry.hpp"

namespace orvane::mcp {

namespace {

constexpr std::string_view kAgentClientsLog = "orvane::hub::agent_clients";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

json::Value or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

const json::Value* arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

access::PermissionResource resource_of(GateResource r) {
  return r == GateResource::terminal ? access::PermissionResource::terminal
                                     : access::PermissionResource::record;
}

std::string_view resource_label(GateResource r) {
  return r == GateResource::terminal ? "Terminal" : "Camera and sound in recordings";
}

}  // namespace

// ---- the permission gate ----

std::optional<Status> poll_agent_permission(hub::Hub& hub, const ToolCaller& caller,
                                            const GateAsk& ask, bool expired) {
  const access::PermissionResource r = resource_of(ask.resource);
  const std::string label(resource_label(ask.resource));
  using access::PermissionState;
  switch (access::agent_permission_state(hub, caller.client_id, caller.session_id, r)) {
    case PermissionState::allowed:
      return Status{};
    case PermissionState::denied:
      return Status(fail(ErrorKind::denied, "the operator declined " + ask.activity +
                                                ". They can allow \"" + label +
                                                "\" for this app in Orvane's Permissions"));
    case PermissionState::unavailable: {
      const auto why = access::resource_unavailable_reason(hub, r);
      return Status(fail(ErrorKind::unavailable,
                         "this machine can't " + ask.activity +
                             " right now: " + why.value_or("not available on this host")));
    }
    case PermissionState::ask:
      break;
  }
  // Unanswered, its prompt has gone (it expired, or the session ended and took it away):
  // nobody will answer it now.
  if (!expired && access::permission_prompt_pending(hub, caller.session_id, r)) return std::nullopt;
  return Status(fail(ErrorKind::denied,
                     "the operator didn't approve " + ask.activity +
                         " in time: ask them to answer the prompt in Orvane, or to allow \"" +
                         label + "\" for this app in its Permissions"));
}

std::optional<Status> ask_agent_permission(hub::Hub& hub, const ToolCaller& caller,
                                           const GateAsk& ask) {
  const access::PermissionResource r = resource_of(ask.resource);
  if (access::agent_permission_state(hub, caller.client_id, caller.session_id, r) !=
      access::PermissionState::ask) {
    return poll_agent_permission(hub, caller, ask, true);
  }
  const auto row = access::oauth_client_by_id(hub, caller.client_id);
  const std::string app = row ? row->client_name : std::string("Unknown app");
  access::ask_operator_permission(hub, caller.session_id, access::PrincipalKind::agent, app, r,
                                  ask.activity);
  return std::nullopt;
}

namespace {

// A gated tool that runs without an awaited gate checks it once: no one waits here.
Status gate_now(hub::Hub& hub, const ToolCaller& caller, const GateAsk& ask) {
  if (caller.gate_passed) return {};
  return *poll_agent_permission(hub, caller, ask, true);
}

struct CommandAsk {
  std::string command;
  double timeout_ms = 0;
};

Result<CommandAsk> read_command_ask(const json::Value& args) {
  const json::Value* given = arg(args, "command");
  CommandAsk ask;
  ask.command = given != nullptr && given->is_string() ? trimmed(given->get<std::string>()) : "";
  if (ask.command.empty())
    return fail(ErrorKind::invalid_input, "run_command requires a \"command\" to run");
  ORVANE_ASSIGN(ask.timeout_ms, read_timeout_ms(args));
  return ask;
}

GateAsk command_gate() {
  return GateAsk{GateResource::terminal, "run commands on this computer"};
}

constexpr std::string_view kNotSignedInFiles =
    "not signed in to Orvane Cloud: sign in on the app's Settings page, Devices and agents "
    "\xE2\x86\x92 Orvane Cloud, then try again";

// upload_file's path, once the account is signed in.
Result<std::string> read_upload_path(hub::Hub& hub, const json::Value& args) {
  const json::Value* path = arg(args, "path");
  if (path == nullptr || !path->is_string() || path->get<std::string>().empty()) {
    return fail(ErrorKind::invalid_input,
                "upload_file requires a \"path\" to a file on this machine");
  }
  if (!hub.cloud().cloud_credentials()) return fail(std::string(kNotSignedInFiles));
  return path->get<std::string>();
}

// What the operator allowed an agent covers screens and windows, not the files of this
// machine: making one public is asked for like a command, before a byte of it is read.
GateAsk upload_gate(const std::string& path) {
  return GateAsk{GateResource::terminal,
                 "upload " + std::filesystem::path(path).filename().string() + " to a public link"};
}

struct RecordingAsk {
  std::string source;
  std::optional<double> duration;
  std::optional<recording::AgentMediaRequest> media;
  std::optional<GateAsk> gate;
};
Result<RecordingAsk> read_recording_ask(hub::Hub& hub, const json::Value& args);

}  // namespace

Result<std::optional<GateAsk>> tool_gate(hub::Hub& hub, const std::string& name,
                                         const json::Value& args) {
  if (name == "run_command") {
    ORVANE_TRY(read_command_ask(args));
    return std::optional<GateAsk>(command_gate());
  }
  if (name == "upload_file") {
    ORVANE_ASSIGN(std::string path, read_upload_path(hub, args));
    return std::optional<GateAsk>(upload_gate(path));
  }
  if (name == "start_recording") {
    ORVANE_ASSIGN(RecordingAsk ask, read_recording_ask(hub, args));
    return ask.gate;
  }
  return std::optional<GateAsk>();
}

// ---- commands ----

namespace {

json::Value command_result(const std::string& command, const terminals::CommandOutcome& o) {
  std::string status;
  if (o.stopped) {
    status = "The operator ended this command from Orvane";
  } else if (o.timed_out) {
    status = "Timed out after " + std::to_string(o.duration_ms / 1000) +
             "s. The command and everything it started were killed";
  } else if (o.exit_code) {
    status = "Exit code " + std::to_string(*o.exit_code);
  } else {
    status = "Killed";
  }
  std::string text = status + " (" + std::to_string(o.duration_ms) + "ms)";
  if (!o.stdout_text.empty()) text += "\n\nstdout:\n" + o.stdout_text;
  if (!o.stderr_text.empty()) text += "\n\nstderr:\n" + o.stderr_text;
  if (o.stdout_text.empty() && o.stderr_text.empty()) text += "\n\n(no output)";
  json::Value s = json::Value::object();
  s["command"] = command;
  s["exitCode"] = o.exit_code ? json::Value(*o.exit_code) : json::Value();
  s["stdout"] = o.stdout_text;
  s["stderr"] = o.stderr_text;
  s["stdoutTruncated"] = o.stdout_truncated;
  s["stderrTruncated"] = o.stderr_truncated;
  s["timedOut"] = o.timed_out;
  s["stoppedByOperator"] = o.stopped;
  s["cwd"] = o.cwd ? json::Value(*o.cwd) : json::Value();
  s["durationMs"] = o.duration_ms;
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({text_content(std::move(text))});
  out["structuredContent"] = std::move(s);
  out["isError"] = o.timed_out || o.stopped;
  return out;
}

std::optional<std::string> home_directory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

}  // namespace

Result<json::Value> run_command(hub::Hub& hub, const json::Value& args, const ToolCaller& caller) {
  ORVANE_ASSIGN(CommandAsk ask, read_command_ask(args));
  const std::string& command = ask.command;
  const double timeout_ms = ask.timeout_ms;
  ORVANE_TRY(gate_now(hub, caller, command_gate()));
  ORVANE_ASSIGN(std::optional<std::string> cwd_arg, read_optional_string(args, "cwd"));
  std::optional<std::string> cwd = cwd_arg;
  if (!cwd) {
    if (auto remembered = terminals::command_cwd(hub, caller.client_id)) cwd = remembered->string();
  }
  if (!cwd) cwd = home_directory();
  if (!cwd) return fail(ErrorKind::invalid_input, "no working directory: pass \"cwd\"");
  std::error_code ec;
  if (!std::filesystem::is_directory(*cwd, ec)) {
    return fail(ErrorKind::invalid_input, *cwd + " is not a directory");
  }
  const std::string owner = caller_label(hub, caller.client_id);
  ORVANE_ASSIGN(
      terminals::StartedRun started,
      terminals::run_command(hub, caller.client_id, caller.client_id, owner, command, *cwd));
  const terminals::TerminalKey key = started.key;
  terminals::CommandOutcome outcome;
  try {
    outcome = terminals::wait_command(
        std::move(started.running),
        std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(timeout_ms))));
  } catch (const std::exception& e) {
    terminals::end_command_run(hub, key);
    return fail(std::string("command task failed: ") + e.what());
  }
  terminals::end_command_run(hub, key);
  if (outcome.cwd) terminals::remember_command_cwd(hub, caller.client_id, *outcome.cwd);
  return command_result(command, outcome);
}

// ---- cloud files ----

Result<json::Value> upload_file(hub::Hub& hub, const json::Value& args, const ToolCaller& caller) {
  ORVANE_ASSIGN(std::string path, read_upload_path(hub, args));
  ORVANE_TRY(gate_now(hub, caller, upload_gate(path)));
  const auto creds = cloud::cloud_api_credentials(hub);
  if (!creds) return fail(std::string(kNotSignedInFiles));
  auto done = cloud::upload_public_file(creds->origin, creds->api_key, path);
  if (auto* e = std::get_if<cloud::CloudFilesError>(&done)) return fail(e->message);
  const auto& complete = std::get<cloud::CompleteUploadResponse>(done);
  const auto& f = complete.file;
  const std::optional<std::string> url = f.public_url ? f.public_url : complete.share_url;
  json::Value v = json::Value::object();
  v["fileId"] = f.file_id;
  v["url"] = or_null(url);
  v["tier"] = "public";
  v["contentType"] = or_null(f.content_type);
  v["size"] = f.size;
  v["filename"] = or_null(f.filename);
  return json_text_result(v);
}

Result<json::Value> list_uploads(hub::Hub& hub) {
  const auto creds = cloud::cloud_api_credentials(hub);
  if (!creds) return fail(std::string(kNotSignedInFiles));
  auto listed = cloud::fetch_cloud_files(creds->origin, creds->api_key);
  if (auto* e = std::get_if<cloud::CloudFilesError>(&listed)) return fail(e->message);
  const auto& list = std::get<cloud::ListFilesResponse>(listed);
  json::Value files = json::Value::array();
  for (const auto& f : list.files) {
    json::Value one = json::Value::object();
    one["fileId"] = f.file_id;
    one["url"] = or_null(f.public_url);
    one["contentType"] = or_null(f.content_type);
    one["size"] = f.size;
    one["filename"] = or_null(f.filename);
    one["createdAt"] = f.created_at;
    files.push_back(std::move(one));
  }
  json::Value v = json::Value::object();
  v["files"] = std::move(files);
  json::Value usage = json::Value::object();
  usage["usedBytes"] = list.usage.used_bytes;
  usage["quotaBytes"] = list.usage.quota_bytes;
  v["usage"] = std::move(usage);
  return json_text_result(v);
}

// ---- recording ----

namespace {

// The `webcam` argument: device, corner, size and shape, each optional.
Result<recording::AgentWebcamRequest> read_agent_webcam_request(const json::Value& v) {
  const auto malformed = [](const std::string& why) {
    return fail(ErrorKind::invalid_input, "`webcam` is malformed: " + why);
  };
  recording::AgentWebcamRequest r;
  for (const auto& [key, value] : v.items()) {
    if (value.is_null()) continue;
    if (key == "device" && value.is_string()) {
      r.device = value.get<std::string>();
    } else if (key == "corner" || key == "shape") {
      auto text = recording::read_webcam_variant(
          key, value,
          key == "corner" ? recording::webcam_corner_texts() : recording::webcam_shape_texts());
      if (!text.ok()) return malformed(text.error_text());
      (key == "corner" ? r.corner : r.shape) = *text;
    } else if (key == "size" && value.is_number()) {
      r.size = static_cast<float>(value.get<double>());
    } else if (key == "device" || key == "corner" || key == "shape" || key == "size") {
      return malformed("invalid type for `" + key + "`");
    } else {
      return malformed("unknown field `" + key +
                       "`, expected one of `device`, `corner`, `size`, `shape`");
    }
  }
  return r;
}

}  // namespace

namespace {

Result<RecordingAsk> read_recording_ask(hub::Hub& hub, const json::Value& args) {
  RecordingAsk ask;
  ORVANE_ASSIGN(ask.source, read_source_or_primary(args, hub));
  ORVANE_ASSIGN(ask.duration, read_duration_secs(args));
  const json::Value* webcam = arg(args, "webcam");
  const bool camera = webcam != nullptr && !webcam->is_null();
  if (camera && !webcam->is_object()) {
    return fail(ErrorKind::invalid_input,
                "`webcam` is malformed: invalid type: " + std::string(webcam->type_name()) +
                    ", expected struct WebcamOverride");
  }
  std::optional<recording::AgentWebcamRequest> webcam_request;
  if (camera) {
    auto read = read_agent_webcam_request(*webcam);
    if (!read.ok()) return read.error();
    webcam_request = std::move(*read);
  }
  bool flags[2] = {false, false};
  const char* names[2] = {"microphone", "system_audio"};
  for (int i = 0; i < 2; ++i) {
    const json::Value* v = arg(args, names[i]);
    if (v == nullptr || v->is_null()) continue;
    if (!v->is_boolean()) {
      return fail(ErrorKind::invalid_input, "`" + std::string(names[i]) + "` must be a boolean");
    }
    flags[i] = v->get<bool>();
  }
  if (camera || flags[0] || flags[1]) {
    std::vector<std::string> what;
    if (camera) what.emplace_back("your camera");
    if (flags[0]) what.emplace_back("your microphone");
    if (flags[1]) what.emplace_back("system audio");
    std::string words = "record ";
    for (std::size_t i = 0; i < what.size(); ++i) words += (i == 0 ? "" : " and ") + what[i];
    ask.gate = GateAsk{GateResource::record, std::move(words)};
    ask.media = recording::AgentMediaRequest{flags[0], flags[1], std::move(webcam_request)};
  }
  return ask;
}

json::Value ok_value() {
  json::Value v = json::Value::object();
  v["ok"] = true;
  return v;
}

}  // namespace

Result<json::Value> start_recording(hub::Hub& hub, const json::Value& args,
                                    const ToolCaller& caller) {
  ORVANE_ASSIGN(RecordingAsk ask, read_recording_ask(hub, args));
  if (ask.gate) ORVANE_TRY(gate_now(hub, caller, *ask.gate));
  json::Value channels;
  if (ask.media) {
    channels = json::Value::object();
    channels["webcam"] = ask.media->webcam.has_value();
    channels["microphone"] = ask.media->microphone;
    channels["systemAudio"] = ask.media->system_audio;
  }
  captures::CapturedBy by{captures::CapturerKind::agent, caller_label(hub, caller.client_id)};
  auto status = recording::hub_start_recording(hub, ask.source, std::nullopt, std::move(ask.media),
                                               std::move(by));
  if (!status.ok()) return fail(ErrorKind::failed, status.error_text());
  if (ask.duration) recording::stop_recording_after(hub, status->source_id, *ask.duration);
  json::Value v = json::Value::object();
  v["status"] = recording::to_json(*status);
  if (ask.duration) v["autoStopAfterSecs"] = *arg(args, "duration_secs");  // as it was passed
  if (!channels.is_null()) v["channels"] = std::move(channels);
  return json_text_result(v);
}

Result<json::Value> stop_recording(hub::Hub& hub) {
  if (!recording::is_recording(hub)) return fail(ErrorKind::not_found, "no recording in progress");
  auto saved = recording::stop_recording(hub);
  if (!saved.ok()) return fail(ErrorKind::failed, saved.error_text());
  const captures::CaptureStore* store = captures::library_of(hub);
  const std::string id = saved->value("id", std::string());
  if (store == nullptr) return fail("the capture store isn't open yet");
  ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(*store, id));
  // With the recorded frame's size and scale, as the recording's sidecar keeps them.
  return capture_tool_result(record, recorded_shot_size(*store, record.id), false);
}
Result<json::Value> pause_recording(hub::Hub& hub) {
  if (auto st = recording::pause_recording(hub); !st.ok())
    return fail(ErrorKind::not_found, st.error_text());
  return json_text_result(ok_value());
}
Result<json::Value> resume_recording(hub::Hub& hub) {
  if (auto st = recording::resume_recording(hub); !st.ok())
    return fail(ErrorKind::not_found, st.error_text());
  return json_text_result(ok_value());
}
Result<json::Value> recording_status(hub::Hub& hub) {
  const auto status = recording::recording_status(hub);
  json::Value v = json::Value::object();
  v["recording"] = status.has_value();
  v["status"] = status ? recording::to_json(*status) : json::Value(nullptr);
  // A recording that a write failure ended says why.
  if (!status)
    if (auto why = recording::recording_stopped_because(hub)) v["stopped"] = *why;
  return json_text_result(v);
}
Result<json::Value> list_recordings(hub::Hub& hub) {
  json::Value artifacts = json::Value::array();
  if (const captures::CaptureStore* store = captures::library_of(hub)) {
    if (auto all = captures::list_captures(*store); all.ok()) {
      for (const auto& r : *all) {
        if (r.media_type == captures::MediaType::video &&
            r.status == captures::CaptureStatus::ready) {
          artifacts.push_back(capture_artifact(r));
        }
      }
    }
  }
  json::Value v = json::Value::object();
  v["artifacts"] = std::move(artifacts);
  return json_text_result(v);
}

// ---- virtual monitor modes ----

namespace {

std::uint32_t valid_side(double v) {
  double f = std::floor(v);
  if (f < 2) return 2;
  if (f > 4294967295.0) return 4294967294u;
  auto n = static_cast<std::uint64_t>(f);
  n -= n % 2;
  return n < 3 ? 2u : static_cast<std::uint32_t>(n);
}

}  // namespace

std::optional<VirtualMonitorSpec> source_size_ladder(double width, double height, double scale) {
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(scale) || scale <= 0 ||
      width < 320 || width > 8192 || height < 240 || height > 8192) {
    return std::nullopt;
  }
  const double s = std::clamp(scale, 1.0, 2.0);
  const double pw = width * s, ph = height * s;
  double factor = 1.0;
  const double longer = std::max(pw, ph);
  if (longer > 5120) factor = 5120 / longer;
  const double area = pw * ph;
  if (area > 14745600.0) factor = std::min(std::sqrt(14745600.0 / area), factor);
  const std::uint32_t fw = valid_side(pw * factor), fh = valid_side(ph * factor);
  const bool landscape = width >= height;
  VirtualMonitorSpec ladder;
  ladder.preferred_width = landscape ? std::max(fw, fh) : fw;
  ladder.preferred_height = landscape ? fh : std::max(fw, fh);
  for (int pct : {100, 75, 50}) {
    const std::uint32_t w = valid_side(pct / 100.0 * ladder.preferred_width);
    const std::uint32_t h = valid_side(pct / 100.0 * ladder.preferred_height);
    if (pct != 100) {
      const std::uint32_t long_side = landscape ? w : h, short_side = landscape ? h : w;
      if (long_side < 640 || short_side < 360) continue;
    }
    const bool seen =
        std::any_of(ladder.modes.begin(), ladder.modes.end(),
                    [&](const MonitorMode& m) { return m.width == w && m.height == h; });
    if (!seen) ladder.modes.push_back(MonitorMode{60.0, w, h});
  }
  ladder.name = "Orvane Virtual Monitor";
  ladder.physical_width_mm = width / 96.0 * 25.4;
  ladder.physical_height_mm = height / 96.0 * 25.4;
  return ladder;
}

// ---- client connection tools ----

Result<json::Value> list_client_connection_options(hub::Hub& hub, const ToolCaller& caller) {
  return json_text_result(
      access::client_connection_options(hub, caller.client_id, caller.peer_loopback));
}

namespace {

enum class ConnectionRefusal : int {
  unauthorized = 0,
  not_shared = 1,
  interface_off = 2,
  no_interface = 3,
  bad_mode = 4,
  input_off = 5,
  drawing_off = 6,
  no_monitors = 7,
  both = 8,
  size = 9,
  monitor_failed = 10,
  blocked = 11,
  denied = 13,
  timed_out = 14,
  cancelled = 15,
};

Error refusal(ConnectionRefusal code) {
  switch (code) {
    case ConnectionRefusal::unauthorized:
      return Error(ErrorKind::denied, "the requesting app is not authorized");
    case ConnectionRefusal::not_shared:
      return Error(ErrorKind::invalid_input,
                   "the requested source is not currently shared with clients");
    case ConnectionRefusal::interface_off:
      return Error(ErrorKind::invalid_input, "the requested network interface is not enabled");
    case ConnectionRefusal::no_interface:
      return Error(ErrorKind::unavailable, "no network interface is enabled to reach this host");
    case ConnectionRefusal::bad_mode:
      return Error(ErrorKind::invalid_input,
                   "unsupported mode; expected one of view, input, drawing, screenshot, record");
    case ConnectionRefusal::input_off:
      return Error(ErrorKind::denied,
                   "Input is not enabled on the host; ask the operator to enable it or request a "
                   "different mode");
    case ConnectionRefusal::drawing_off:
      return Error(ErrorKind::denied,
                   "Drawing is not enabled on the host; ask the operator to enable it or request "
                   "a different mode");
    case ConnectionRefusal::no_monitors:
      return Error(ErrorKind::unavailable,
                   "virtual monitors are not available on this host; the operator must turn on "
                   "\"Allow virtual monitors\" in Screen sharing");
    case ConnectionRefusal::both:
      return Error(ErrorKind::invalid_input,
                   "pass either source_id or virtual_monitor, not both: one views a screen the "
                   "operator already shares, the other creates a new one");
    case ConnectionRefusal::size:
      return Error(ErrorKind::invalid_input, "the requested virtual monitor size is out of range");
    case ConnectionRefusal::monitor_failed:
      return Error(ErrorKind::failed,
                   "the host could not create the virtual monitor; the session was not started");
    case ConnectionRefusal::blocked:
      return Error(ErrorKind::denied,
                   "the operator has blocked this app from opening client sessions; they can "
                   "change \"Connect\" for it in Orvane's Permissions");
    case ConnectionRefusal::denied:
      return Error(ErrorKind::denied, "the operator denied the connection request");
    case ConnectionRefusal::timed_out:
      return Error(ErrorKind::denied, "the connection request timed out waiting for the operator");
    case ConnectionRefusal::cancelled:
      return Error(ErrorKind::failed, "the connection request was cancelled");
  }
  return Error("the connection request failed");
}

std::optional<access::ConnectionMode> parse_mode(std::string_view m) {
  using access::ConnectionMode;
  if (m == "view") return ConnectionMode::view;
  if (m == "input") return ConnectionMode::input;
  if (m == "drawing") return ConnectionMode::drawing;
  if (m == "screenshot") return ConnectionMode::screenshot;
  if (m == "record") return ConnectionMode::record;
  return std::nullopt;
}

}  // namespace

struct ConnectionPlan {
  std::string client_id;
  std::string app_name;
  std::optional<std::string> source_id, source_title;
  std::optional<access::VirtualMonitorSize> monitor;
  bool virtual_monitor = false;
  std::optional<access::ConnectionMode> mode;
  hub::InterfaceRecord chosen;
  std::string authorization;              // when no one is asked
  std::optional<std::string> request_id;  // the raised request
};

Result<PlannedConnection> plan_client_connection(hub::Hub& hub, const json::Value& args,
                                                 const ToolCaller& caller) {
  const json::Value* vm = arg(args, "virtual_monitor");
  const bool virtual_monitor = vm != nullptr && vm->is_boolean() && vm->get<bool>();
  ORVANE_ASSIGN(std::optional<std::string> source_id, read_optional_string(args, "source_id"));
  ORVANE_ASSIGN(std::optional<std::string> interface_id,
                read_optional_string(args, "interface_id"));
  ORVANE_ASSIGN(std::optional<std::string> mode_text, read_optional_string(args, "mode"));
  double vm_width = 1440, vm_height = 900;
  if (virtual_monitor) {
    if (const json::Value* w = arg(args, "virtual_monitor_width"); w && w->is_number()) {
      vm_width = w->get<double>();
    }
    if (const json::Value* h = arg(args, "virtual_monitor_height"); h && h->is_number()) {
      vm_height = h->get<double>();
    }
  }

  access::prune_agent_clients(hub);
  const auto row = access::oauth_client_by_id(hub, caller.client_id);
  if (!row || row->revoked || !row->authorized_at) return refusal(ConnectionRefusal::unauthorized);
  const std::string app_name = access::clean_device_name(row->client_name);
  const access::Principal agent{caller.client_id, access::PrincipalKind::agent};

  std::optional<std::string> source_title;
  if (source_id) {
    bool shared = false;
    if (auto list = access::slots::shared_sources.get()) {
      for (const auto& s : list()) {
        if (s.is_object() && s.value("id", std::string()) == *source_id) {
          shared = true;
          source_title = s.value("title", std::string());
          break;
        }
      }
    }
    if (!shared) return refusal(ConnectionRefusal::not_shared);
  }
  std::optional<access::VirtualMonitorSize> monitor;
  if (virtual_monitor) {
    if (source_id) return refusal(ConnectionRefusal::both);
    if (!access::principal_may_use(hub, agent, access::PermissionResource::virtual_monitor)) {
      return refusal(ConnectionRefusal::no_monitors);
    }
    if (!source_size_ladder(vm_width, vm_height, 1.0)) return refusal(ConnectionRefusal::size);
    monitor = access::VirtualMonitorSize{static_cast<std::uint32_t>(vm_width),
                                         static_cast<std::uint32_t>(vm_height)};
  }

  auto network = hub.network();
  const auto interfaces = network.network_interfaces();
  auto find_enabled = [&](const std::string& id) -> const hub::InterfaceRecord* {
    for (const auto& i : interfaces) {
      if (i.id == id && i.enabled) return &i;
    }
    return nullptr;
  };
  const hub::InterfaceRecord* chosen = nullptr;
  if (interface_id) {
    chosen = find_enabled(*interface_id);
    if (chosen == nullptr) return refusal(ConnectionRefusal::interface_off);
  } else {
    std::optional<std::string> default_id;
    if (caller.peer_loopback) {
      for (const auto& i : interfaces) {
        if (i.enabled && i.kind == hub::InterfaceKind::loopback) {
          default_id = i.id;
          break;
        }
      }
    }
    if (!default_id) default_id = network.selected_interface();
    if (default_id) chosen = find_enabled(*default_id);
    if (chosen == nullptr) return refusal(ConnectionRefusal::no_interface);
  }

  std::optional<access::ConnectionMode> mode;
  if (mode_text) {
    mode = parse_mode(*mode_text);
    if (!mode) return refusal(ConnectionRefusal::bad_mode);
    if (*mode == access::ConnectionMode::input &&
        !access::principal_may_use(hub, agent, access::PermissionResource::input)) {
      return refusal(ConnectionRefusal::input_off);
    }
    if (*mode == access::ConnectionMode::drawing &&
        !access::principal_may_use(hub, agent, access::PermissionResource::drawing)) {
      return refusal(ConnectionRefusal::drawing_off);
    }
  }

  PlannedConnection planned;
  planned.plan = std::make_shared<ConnectionPlan>();
  ConnectionPlan& plan = *planned.plan;
  plan.client_id = caller.client_id;
  plan.app_name = app_name;
  plan.source_id = source_id;
  plan.source_title = source_title;
  plan.monitor = monitor;
  plan.virtual_monitor = virtual_monitor;
  plan.mode = mode;
  plan.chosen = *chosen;
  switch (access::connect_permission_state(hub, agent)) {
    case access::PermissionState::denied:
    case access::PermissionState::unavailable:
      return refusal(ConnectionRefusal::blocked);
    case access::PermissionState::allowed:
      plan.authorization =
          access::active_grant(hub, agent, access::PermissionResource::connect).active ? "granted"
                                                                                       : "standing";
      break;
    case access::PermissionState::ask: {
      auto answer = std::make_shared<OperatorAnswer>();
      access::PendingAgentConnection pending;
      pending.agent_name = app_name;
      pending.requested_at = base::now_rfc3339();
      pending.owner = access::AgentClientOwner{access::PrincipalKind::agent, caller.client_id, {}};
      pending.interface = access::ConnectionInterface{
          chosen->id, chosen->tailscale ? std::string("Tailscale") : chosen->name, chosen->url};
      pending.source_id = source_id;
      pending.source_title = source_title;
      pending.expires_at_ms = access::unix_ms_after_secs(hub, kOperatorWait.count());
      pending.virtual_monitor = monitor;
      pending.mode = mode;
      pending.last_grant =
          access::remembered_prompt_scope(hub, agent, access::PermissionResource::connect);
      pending.answer = [answer](bool approved) { return answer->give(approved); };
      plan.request_id = access::raise_agent_connection(hub, std::move(pending));
      planned.answer = std::move(answer);
      break;
    }
  }
  return planned;
}

Result<json::Value> finish_client_connection(hub::Hub& hub, const ConnectionPlan& plan,
                                             std::optional<bool> answer) {
  std::string authorization = plan.authorization;
  if (plan.request_id) {
    access::withdraw_agent_connection(hub, *plan.request_id);
    if (!answer) return refusal(ConnectionRefusal::timed_out);
    if (!*answer) return refusal(ConnectionRefusal::denied);
    authorization = "approved";
  }
  const std::string& app_name = plan.app_name;
  const std::optional<std::string>& source_id = plan.source_id;
  const std::optional<std::string>& source_title = plan.source_title;
  const std::optional<access::VirtualMonitorSize>& monitor = plan.monitor;
  const std::optional<access::ConnectionMode>& mode = plan.mode;
  const bool virtual_monitor = plan.virtual_monitor;
  const hub::InterfaceRecord* chosen = &plan.chosen;
  const std::string& client_id = plan.client_id;
  const access::MintedClient minted = access::mint_agent_client(
      hub, access::AgentClientOwner{access::PrincipalKind::agent, client_id, {}}, app_name,
      source_id, source_title, mode);
  if (monitor) {
    auto create = access::slots::create_client_virtual_monitor.get();
    std::optional<std::string> created;
    if (create) {
      try {
        auto made = create(minted.client_id, "Orvane Virtual Monitor", monitor->width,
                           monitor->height, 1.0);
        if (auto* id = std::get_if<std::string>(&made)) {
          created = *id;
        } else {
          log::emit(log::Level::warn, kAgentClientsLog,
                    "agent virtual monitor request failed: the display was refused");
        }
      } catch (const std::exception& e) {
        log::emit(log::Level::warn, kAgentClientsLog,
                  std::string("agent virtual monitor task failed: ") + e.what());
      }
    } else {
      log::emit(log::Level::warn, kAgentClientsLog,
                "agent virtual monitor request failed: virtual monitors aren't supported on "
                "this computer");
    }
    if (!created) {
      access::remove_agent_client(hub, minted.client_id);
      return refusal(ConnectionRefusal::monitor_failed);
    }
  }

  // The host ticket travels after "#", so no server ever sees it.
  access::HostTicket ticket;
  ticket.host_id = hub.host_id();
  ticket.host_name = hub.machine_name();
  ticket.host_public_key = hub.identity().public_key_base64();
  ticket.client_id = minted.client_id;
  ticket.token = minted.token;
  ticket.expires_at_ms = minted.expires_at_ms;
  ticket.source_id = source_id;
  if (mode) ticket.mode = std::string(access::wire_name(*mode));
  const auto nonce = base::random_bytes(6);
  const std::string url = chosen->url + "/?r=" + base::base64url_encode(nonce) +
                          "#agent=" + base::base64url_encode(access::write_host_ticket(ticket));
  const std::string guide = chosen->url + "/llms.txt";

  std::string text =
      "Pre-authorized client preview link. Open it in your browser/preview surface. It is "
      "short-lived and admits exactly one session; no session exists until you open it. The "
      "host's source-sharing and Input/Drawing controls stay authoritative.";
  if (monitor) {
    text +=
        " A new virtual monitor was created for this session and the link opens straight onto "
        "it; it is visible only to this session and disappears when the session ends.";
  }
  text += "\n\nBefore driving the client, read " + guide +
          ": it carries the rules for acting on this host's UI, and following them is much "
          "faster than rediscovering them.\n\n" +
          url;
  json::Value s = json::Value::object();
  s["url"] = url;
  s["expiresAtMs"] = minted.expires_at_ms;
  s["authorization"] = authorization;
  s["interfaceId"] = chosen->id;
  s["guide"] = guide;
  if (source_id) s["sourceId"] = *source_id;
  if (mode) s["mode"] = std::string(access::wire_name(*mode));
  if (virtual_monitor) s["virtualMonitor"] = true;
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({text_content(std::move(text))});
  out["structuredContent"] = std::move(s);
  return out;
}

}  // namespace orvane::mcp
