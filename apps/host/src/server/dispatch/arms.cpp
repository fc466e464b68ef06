#include "server/dispatch/arms.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/gates.hpp"
#include "camera_ext/vcam_server.hpp"
#include "drawings/oplog.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/settings/settings.hpp"
#include "local_input/clipboard.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "platform/local_input/clipboard.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/features.hpp"
#include "server/dispatch/pictures.hpp"
#include "server/dispatch/shell_run.hpp"
#include "server/dispatch/sources.hpp"
#include "server/dispatch/watchdogs.hpp"
#include "server/session/access_records.hpp"
#include "sources/monitors.hpp"
#include "sources/sharing.hpp"

namespace orvane::dispatch {

namespace {

namespace h = net::host;
using access::PermissionResource;
using M = net::ClientMessage;

constexpr std::string_view kArmsLog = "orvane::server::client_message";

struct InjectionWiring {
  std::mutex mu;
  InjectionBody body;
};

struct ClipboardWiring {
  std::mutex mu;
  std::shared_ptr<platform::SystemClipboard> clipboard;
};

bool allowed_or_ask(SessionState& s, PermissionResource r) {
  return s.client_id && access::check_or_ask_permission(*s.hub, *s.client_id, r);
}

local_input::PointerSample sample_of(const net::PointerSample& p) {
  local_input::PointerSample out;
  out.x = p.x;
  out.y = p.y;
  out.pressure = p.pressure;
  out.tilt_x = p.tilt_x;
  out.tilt_y = p.tilt_y;
  out.pointer_type = p.pointer_type;
  out.buttons = p.buttons;
  out.dx = p.dx;
  out.dy = p.dy;
  return out;
}

h::KeyRefusal key_refusal_of(local_input::KeyOutcome outcome) {
  switch (outcome) {
    case 1:
      return h::KeyRefusal::no_menu_command;
    case 2:
      return h::KeyRefusal::no_text_mapping;
    default:
      return h::KeyRefusal::no_focus;
  }
}

// The message's input request for the target, or none for messages that are not input.
std::optional<local_input::InputRequest> input_request(const M& m, const InputTarget& t) {
  namespace rq = local_input::request;
  const std::string source = t.source.value_or(std::string());
  // The pointer watch follows what the controller does on a display, where injection puts
  // the local pointer; moves over a window source leave the local pointer alone.
  const bool watched = !source.empty() && !source.starts_with("window:");
  if (auto* p = m.get_if<M::PointerDown>()) return rq::Pointer{0, source, sample_of(p->sample), watched};
  if (auto* p = m.get_if<M::PointerMove>()) return rq::Pointer{1, source, sample_of(p->sample), watched};
  if (auto* p = m.get_if<M::PointerUp>()) return rq::Pointer{2, source, sample_of(p->sample), watched};
  if (auto* p = m.get_if<M::Scroll>()) return rq::Scroll{source, p->cx, p->cy, p->dx, p->dy};
  if (auto* p = m.get_if<M::Zoom>()) return rq::Zoom{source, p->cx, p->cy, p->delta};
  if (auto* p = m.get_if<M::Key>()) {
    return rq::Key{p->key, p->ctrl, p->shift, p->alt, p->meta, t.source};
  }
  if (auto* p = m.get_if<M::Text>()) return rq::Text{p->text, t.source};
  return std::nullopt;
}

std::optional<std::string> message_source_field(const M& m) {
  if (auto* p = m.get_if<M::PointerDown>()) return p->sample.source;
  if (auto* p = m.get_if<M::PointerMove>()) return p->sample.source;
  if (auto* p = m.get_if<M::PointerUp>()) return p->sample.source;
  if (auto* p = m.get_if<M::Scroll>()) return p->source;
  if (auto* p = m.get_if<M::Zoom>()) return p->source;
  if (auto* p = m.get_if<M::Key>()) return p->source;
  if (auto* p = m.get_if<M::Text>()) return p->source;
  if (auto* p = m.get_if<M::DrawOps>()) return p->source;
  if (auto* p = m.get_if<M::DrawProvisional>()) return p->source;
  if (auto* p = m.get_if<M::DrawTransform>()) return p->source;
  if (auto* p = m.get_if<M::DrawCursor>()) return p->source;
  if (auto* p = m.get_if<M::Capture>()) return p->source;
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

h::VirtualMonitorRefusal monitor_refusal_of(access::MonitorRefusal r, std::string& text) {
  using R = access::MonitorRefusal;
  switch (r) {
    case R::denied:
      text = "virtual monitors are turned off";
      return h::VirtualMonitorRefusal::disabled;
    case R::unsupported:
      text = "virtual monitors aren't supported on this computer";
      return h::VirtualMonitorRefusal::unsupported;
    case R::size_out_of_range:
      text = "the requested size is out of range";
      return h::VirtualMonitorRefusal::invalid_dimensions;
    case R::no_free_slot:
      text = "no virtual monitor slot is available";
      return h::VirtualMonitorRefusal::limit_reached;
    case R::refused_by_system:
      text = "the system refused to create the display";
      return h::VirtualMonitorRefusal::creation_failed;
    case R::never_capturable:
      text = "the created display never became capturable";
      return h::VirtualMonitorRefusal::creation_failed;
    case R::stuck_mirroring:
      text = "the new display could not be taken out of mirroring";
      return h::VirtualMonitorRefusal::creation_failed;
  }
  text = "the system refused to create the display";
  return h::VirtualMonitorRefusal::creation_failed;
}

Replies create_virtual_monitor(SessionState& s, const M::CreateVirtualMonitor& m) {
  auto& hub = *s.hub;
  const std::string& id = *s.client_id;
  const std::string name = access::display_name_or_unknown(access::client_display_name(hub, id));
  access::LentMonitor made = access::MonitorRefusal::unsupported;
  const auto create = access::slots::create_client_virtual_monitor.get();
  const auto& backend = hub.virtual_monitor_backend();
  // Sizes beyond any display are refused by the backend as out of range.
  auto side = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1'000'000.0)); };
  if (create && backend && backend->supported()) {
    if (!access::ask_permission_again(hub, id, PermissionResource::virtual_monitor)) {
      made = access::MonitorRefusal::denied;
    } else {
      try {
        made = create(id, name, side(m.width), side(m.height), m.device_pixel_ratio);
      } catch (const std::exception& e) {
        log::emit(log::Level::warn, kArmsLog,
                  std::string("virtual monitor create task failed: ") + e.what());
        made = access::MonitorRefusal::refused_by_system;
      }
    }
  }
  Replies r;
  if (const auto* refusal = std::get_if<access::MonitorRefusal>(&made)) {
    std::string text;
    const auto reason = monitor_refusal_of(*refusal, text);
    log::emit_limited(log::Level::info, kArmsLog, "monitor-refused", id,
                      "virtual monitor request refused: " + text);
    r.deliver(h::VirtualMonitorResult{std::nullopt, reason});
    return r;
  }
  // The monitor goes when the session does, unless a newer one replaced it.
  extras_of(s).monitor_hold = sources::hold_client_monitor(s.hub, id);
  r.deliver(h::Sources{sources_for_client(hub, s.client_id)});
  r.deliver(h::VirtualMonitorResult{std::get<std::string>(made), std::nullopt});
  return r;
}

}  // namespace

std::shared_ptr<platform::SystemClipboard> clipboard_of(hub::Hub& hub) {
  auto& w = hub.area<ClipboardWiring>();
  std::lock_guard lock(w.mu);
  return w.clipboard;
}

// Puts the text on this machine's clipboard as plain text in its usual forms.
Status write_clipboard_text(platform::SystemClipboard& clipboard, std::string text) {
  platform::ClipboardOffer offer;
  offer.targets = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};
  offer.render = [text = std::move(text)](const std::string&) {
    return platform::content_of_bytes(text);
  };
  return clipboard.offer(std::move(offer));
}

net::host::RoamPointer roam_pointer_of(const local_input::PointerReport& report) {
  h::RoamPointer m;
  m.locked = report.relative;
  if (report.source && report.position) {
    m.at = h::PointerPlace{*report.source, report.position->first, report.position->second};
  }
  return m;
}

InputControl& input_of(SessionState& s) {
  auto& x = extras_of(s);
  if (!x.input) {
    auto driver = s.hub->input().session_input_handle().driver;
    std::weak_ptr<base::Queue<net::HostMessage>> out = s.task_messages;
    auto wake = s.wake;
    x.input = std::make_unique<InputControl>(
        injection_body_of(*s.hub),
        [driver](bool works) {
          if (driver) driver->report_injection(works);
        },
        [out, wake](KeyRefusalReport report) {
          auto queue = out.lock();
          if (!queue) return;
          if (queue->try_push(h::KeyRefused{report.source_id, key_refusal_of(report.outcome)})) {
            if (wake) wake();
          }
        },
        // The pointer watch's findings go to the controlling client as "roam-pointer",
        // whether it controls the input of a shown display or crossed onto this computer.
        [out, wake](const local_input::PointerReport& report) {
          auto queue = out.lock();
          if (!queue) return;
          if (queue->try_push(net::HostMessage(roam_pointer_of(report))) && wake) wake();
        });
  }
  return *x.input;
}

void set_clipboard(hub::Hub& hub, std::shared_ptr<platform::SystemClipboard> clipboard) {
  auto& w = hub.area<ClipboardWiring>();
  std::lock_guard lock(w.mu);
  w.clipboard = std::move(clipboard);
}

InjectionBody injection_body_of(hub::Hub& hub) {
  auto& w = hub.area<InjectionWiring>();
  std::lock_guard lock(w.mu);
  return w.body;
}

void set_injection_body(hub::Hub& hub, InjectionBody body) {
  auto& w = hub.area<InjectionWiring>();
  std::lock_guard lock(w.mu);
  w.body = std::move(body);
}

InjectionBody desktop_injection(local_input::InjectionSystem system) {
  auto sys = std::make_shared<local_input::InjectionSystem>(std::move(system));
  return [sys](base::Queue<local_input::InputRequest>& requests,
               std::function<void(local_input::KeyOutcome, std::string)> outcomes,
               std::function<void(const local_input::PointerReport&)> reports,
               std::function<void(bool)> works) {
    local_input::run_input_injection(*sys, requests, std::move(outcomes), std::move(reports),
                                     std::move(works));
  };
}

bool prefers_vp8(const std::vector<std::string>& decoders) {
  bool vp8 = false, h264 = false;
  for (const auto& d : decoders) {
    const std::string l = lower(d);
    if (l == "vp8") vp8 = true;
    if (l == "h264") h264 = true;
  }
  return vp8 && !h264;
}

std::vector<std::string> distinct_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

namespace {

// Why a device's input is refused: `why` for the log, `told` in words for the device.
struct InputRefusal {
  std::string why;
  std::string told;
};

const InputRefusal kNothingSharedRefusal{"nothing is shared with it",
                                         std::string(session::kNothingSharedText)};

// Refuses an input message: the device is told with the refusal for a source it may not use
// (`source`, the one the message would have acted on) and why, and the session logs the
// first refusal it makes. The same refusal (same source, same cause) is told at most once a
// second: a pointer moving over a screen it may not use, or a flood of keys, is not answered
// message by message.
Replies refuse_input(SessionState& s, const std::optional<std::string>& source,
                     const InputRefusal& refusal) {
  auto& x = extras_of(s);
  const std::string key = source.value_or("") + "\n" + refusal.why;
  const auto now = std::chrono::steady_clock::now();
  auto [told, fresh] = x.refused_input.try_emplace(key, now);
  if (!fresh && now - told->second < std::chrono::seconds(1)) return {};
  told->second = now;
  // A device that aims at many sources keeps a few of them.
  if (x.refused_input.size() > 16) {
    std::erase_if(x.refused_input,
                  [&](const auto& e) { return now - e.second >= std::chrono::seconds(1); });
  }
  if (!x.refusal_logged) {
    x.refusal_logged = true;
    log::emit(log::Level::info, kArmsLog, "input of " + *s.client_id + " refused: " + refusal.why);
  }
  Replies r;
  r.deliver(h::SourceError{h::SourceFailure::permission_denied, source, refusal.told});
  return r;
}

// An input message that found no source to act on. When it names a source this device may
// not use, or names none while nothing at all is shared with it, it is refused; otherwise
// (a source it may see but does not show, several shown) it is dropped.
Replies refuse_unshared_input(SessionState& s, const std::optional<std::string>& source) {
  auto& hub = *s.hub;
  if (source) {
    if (is_shared_with_client(hub, *source, s.client_id)) return {};
    return refuse_input(s, source,
                        {"it may not use " + *source, *source + " is not shared with this device"});
  }
  if (!s.shown_sources.empty() || !session::nothing_shared(hub)) return {};
  return refuse_input(s, std::nullopt, kNothingSharedRefusal);
}

// Why the client may not use remote input now, for a message that the permission check
// stopped; none while the operator is being asked (the message waits for that answer).
std::optional<InputRefusal> input_refusal(hub::Hub& hub, const std::string& client_id) {
  constexpr PermissionResource kInput = PermissionResource::input;
  if (!access::host_switch_for_resource(hub, kInput)) {
    return InputRefusal{"remote input is off",
                        "remote input is off on this computer (its operator can switch it on)"};
  }
  if (access::resource_unavailable_reason(hub, kInput)) {
    return InputRefusal{"this computer isn't accepting input",
                        "this computer isn't accepting input"};
  }
  switch (access::client_permission_state(hub, client_id, kInput)) {
    case access::PermissionState::allowed:
      return std::nullopt;
    case access::PermissionState::ask:
      if (access::remembered_permission_answer(hub, client_id, kInput) == false) {
        return InputRefusal{"the operator did not allow its remote input",
                            "the operator did not allow this device's remote input"};
      }
      return std::nullopt;
    case access::PermissionState::denied:
    case access::PermissionState::unavailable:
      break;
  }
  return InputRefusal{"it may not use remote input", "this device may not use remote input"};
}

}  // namespace

Replies handle_control_message(SessionState& s, const M& m) {
  if (!s.client_id) return {};
  auto& x = extras_of(s);
  const auto source = message_source_field(m);
  if (m.get_if<M::PointerDown>()) {
    // A press arms the drag gesture whatever becomes of the press itself.
    x.pointer_down = true;
    x.items_in_hand.clear();
  }
  const bool keys_or_text = m.get_if<M::Key>() || m.get_if<M::Text>();
  const auto target = resolve_input_target(s.shown_sources, source, x.crossing, keys_or_text);
  if (!target) return refuse_unshared_input(s, source);
  // Keys and text with no source shown land on whatever has the focus: a device that may see
  // nothing at all may not type there either, as it may not point.
  if (!target->source && session::nothing_shared(*s.hub)) {
    return refuse_input(s, std::nullopt, kNothingSharedRefusal);
  }
  if (!access::check_or_ask_permission(*s.hub, *s.client_id, target->resource)) {
    // Remote input off (or not allowed to this device) answers every kind of input alike;
    // a crossing's own permission is settled when it enters.
    if (target->resource != PermissionResource::input) return {};
    if (auto why = input_refusal(*s.hub, *s.client_id)) return refuse_input(s, target->source, *why);
    return {};
  }
  x.refused_input.clear();
  auto request = input_request(m, *target);
  if (request) input_of(s).queue(std::move(*request));
  return {};
}

Replies handle_previews_request(SessionState& s) {
  if (!s.client_id) return {};
  auto& x = extras_of(s);
  if (x.previews_in_flight->exchange(true)) return {};
  start_previews(s.hub, s.client_id, s.task_messages, s.wake, x.previews_in_flight);
  return {};
}

Replies handle_feature_request(SessionState& s, const M& m) {
  Replies r;
  if (!s.client_id) return r;
  auto& hub = *s.hub;
  const std::string& id = *s.client_id;
  if (auto* p = m.get_if<M::LibraryWant>()) {
    return handle_library_want(s, *p);
  } else if (auto* p = m.get_if<M::ClientLog>()) {
    return handle_client_log(s, *p);
  } else if (auto* p = m.get_if<M::CreateVirtualMonitor>()) {
    return create_virtual_monitor(s, *p);
  } else if (auto* p = m.get_if<M::DrawSync>()) {
    if (is_shared_with_client(hub, p->source, s.client_id)) {
      auto since = hub.area<drawings::DrawOpLogs>().drawing_ops_since(p->source, p->epoch, p->have);
      h::DrawOps ops;
      ops.source = p->source;
      ops.epoch = since.epoch;
      ops.base = since.base;
      ops.ops = json::Value::array();
      for (auto& op : since.ops) ops.ops.push_back(std::move(op));
      r.deliver(std::move(ops), ChannelClass::sync);
    }
  } else if (auto* p = m.get_if<M::DrawRead>()) {
    if (allowed_or_ask(s, PermissionResource::drawing)) {
      // No handwriting reader on this host: the read answers without text.
      r.deliver(h::DrawReadResult{p->read_id, std::nullopt}, ChannelClass::sync);
    }
  } else if (auto* p = m.get_if<M::DrawTextRun>()) {
    if (allowed_or_ask(s, PermissionResource::drawing)) start_draw_text_run(s, *p);
  } else if (auto* p = m.get_if<M::RequestStill>()) {
    const auto source = find_target_source(s.shown_sources, p->source);
    if (source) audit_still_served(hub, id, *source);
    start_still(s.hub, p->request_id, source, s.task_messages, s.wake);
  } else if (m.get_if<M::RecordingStart>() || m.get_if<M::RecordingPause>() ||
             m.get_if<M::RecordingResume>() || m.get_if<M::RecordingStop>() ||
             m.get_if<M::RecordingTimelapse>() || m.get_if<M::RecordingZoom>()) {
    return handle_recording_message(s, m);
  } else if (auto* p = m.get_if<M::SetSavedAreas>()) {
    return handle_set_saved_areas(s, *p);
  } else if (auto* p = m.get_if<M::BringToFront>()) {
    // Activating a window may wait on the window manager: it runs off the session's task.
    hub.runtime()->blocking().submit(
        "bring-to-front",
        [hub = s.hub, id, source_id = p->source_id] {
          std::optional<std::string_view> source;
          if (!source_id.empty()) source = source_id;
          const auto outcome = access::bring_source_to_front(*hub, id, source);
          if (outcome != access::FrontOutcome::brought) {
            log::emit(log::Level::debug, kArmsLog,
                      "bring-to-front: " + std::string(access::front_outcome_text(outcome)));
          }
        },
        {});
  } else if (auto* p = m.get_if<M::CameraActive>()) {
    // The client's picture goes to the virtual camera: blocked while the camera switch is
    // off, or when this build ships no camera plug-in ("no-camera-device"); otherwise the
    // operator is asked again when the client's camera permission says ask.
    if (p->on) {
      if (!hub.settings().host_switch(hub::HostSwitch::camera)) {
        log::emit_limited(log::Level::debug, kArmsLog, "camera-blocked", id,
                          "client camera blocked: the camera switch is off");
      } else if (!camera_ext::vcam_server_shipped()) {
        log::emit_limited(log::Level::debug, kArmsLog, "camera-blocked", id,
                          "client camera blocked: no-camera-device");
      } else {
        (void)access::ask_permission_again(hub, id, PermissionResource::camera_microphone);
      }
    }
    log::emit_limited(log::Level::info, kArmsLog, p->on ? "camera-on" : "camera-off", id,
                      std::string("client camera ") + (p->on ? "on" : "off"));
    if (p->on) watch_inbound_camera(s.hub);
  } else if (auto* p = m.get_if<M::MicActive>()) {
    if (p->on && hub.settings().host_switch(hub::HostSwitch::mic)) {
      (void)access::ask_permission_again(hub, id, PermissionResource::camera_microphone);
    }
    log::emit_limited(log::Level::info, kArmsLog, p->on ? "mic-on" : "mic-off", id,
                      std::string("client microphone ") + (p->on ? "on" : "off"));
    if (p->on) watch_inbound_microphone(s.hub);
  } else if (auto* p = m.get_if<M::RequestAudio>()) {
    if (p->enabled) (void)access::ask_permission_again(hub, id, PermissionResource::audio);
    s.host_audio_wanted = p->enabled;
    if (s.media_peer) {
      s.media_peer->set_host_audio_gate(
          p->enabled && access::permission_allowed_now(hub, id, PermissionResource::audio));
    }
    log::emit_limited(log::Level::debug, kArmsLog, "audio-request", id,
                      std::string("client audio request: ") + (p->enabled ? "on" : "off"));
  } else if (auto* p = m.get_if<M::RequestPermission>()) {
    return handle_request_permission(s, *p);
  }
  return r;
}

Replies handle_shell_run_message(SessionState& s, const M::ShellRun& m) {
  Replies r;
  if (!s.client_id) return r;
  const auto first = m.command.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) {
    r.deliver(shell_result_failure(m.run_id, "no command to run"), ChannelClass::term);
    return r;
  }
  const auto last = m.command.find_last_not_of(" \t\r\n\v\f");
  ShellRunJob job;
  job.client_id = *s.client_id;
  job.run_id = m.run_id;
  job.command = m.command.substr(first, last - first + 1);
  job.cwd = m.cwd;
  job.timeout_ms = shell_run_timeout_ms(m.timeout_ms);
  start_shell_run(s.hub, std::move(job), s.task_messages, s.wake);
  return r;
}

}  // namespace orvane::dispatch
