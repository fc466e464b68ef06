// Client access records and the session's permission questions.
#include "server/session/access_records.hpp"

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/oauth.hpp"
#include "camera_ext/vcam_server.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "sources/sharing.hpp"
#include "store/rows.hpp"

namespace orvane::session {

using access::PermissionResource;
using access::PermissionState;

bool nothing_shared(hub::Hub& hub) {
  return sources::shared_sources(hub).empty() &&
         !sources::share_all_setting(hub, sources::kShareAllScreensKey) &&
         !sources::share_all_setting(hub, sources::kShareAllWindowsKey);
}

net::host::ResourceAccess client_resource_access(hub::Hub& hub, const OptionalClient& client,
                                                 PermissionResource resource) {
  net::host::ResourceAccess record;
  if (!client) return record;
  if (auto reason = access::resource_unavailable_reason(hub, resource)) {
    if (access::host_switch_for_resource(hub, resource)) record.unavailable = std::move(*reason);
    return record;
  }
  const PermissionState state = access::client_permission_state(hub, *client, resource);
  record.enabled = state == PermissionState::allowed || state == PermissionState::ask;
  if (record.enabled && resource == PermissionResource::input && nothing_shared(hub)) {
    record.enabled = false;
    record.unavailable = std::string(kNothingShared);
    record.message = std::string(kNothingSharedText);
    return record;
  }
  if (state == PermissionState::ask) {
    const auto remembered = access::remembered_permission_answer(hub, *client, resource);
    record.ask = !(remembered && *remembered);
  }
  return record;
}

net::host::ResourceAccess camera_or_mic_access(hub::Hub& hub, const OptionalClient& client,
                                               bool microphone) {
  auto settings = hub.settings();
  if (microphone) {
    if (!settings.host_switch(hub::HostSwitch::mic)) return {};
    return client_resource_access(hub, client, PermissionResource::camera_microphone);
  }
  if (!settings.host_switch(hub::HostSwitch::camera)) return {};
  if (camera_ext::vcam_server_shipped()) {
    return client_resource_access(hub, client, PermissionResource::camera_microphone);
  }
  net::host::ResourceAccess record;
  if (client) record.unavailable = "no-camera-device";
  return record;
}

net::host::MicState mic_state_message(hub::Hub& hub, const OptionalClient& client) {
  return net::host::MicState{camera_or_mic_access(hub, client, true)};
}

net::host::AxState ax_state_message(hub::Hub& hub, const OptionalClient& client) {
  if (!client) return {};
  return net::host::AxState{effective_permission(hub, *client, PermissionResource::input) ==
                            PermissionState::allowed};
}

net::host::TerminalState terminal_state_message(hub::Hub& hub, const OptionalClient& client) {
  const auto record = client_resource_access(hub, client, PermissionResource::terminal);
  net::host::TerminalState state;
  state.enabled = record.enabled;
  state.ask = record.ask;
  state.unavailable = record.unavailable;
  return state;
}

net::host::VirtualMonitorState virtual_monitor_state_message(hub::Hub& hub,
                                                             const OptionalClient& client) {
  const auto vm = client_resource_access(hub, client, PermissionResource::virtual_monitor);
  return net::host::VirtualMonitorState{vm.enabled, std::nullopt, vm.unavailable};
}

std::vector<net::HostMessage> capability_state_messages(hub::Hub& hub, const OptionalClient& client) {
  namespace h = net::host;
  std::vector<net::HostMessage> out;
  out.reserve(6);
  out.push_back(h::DrawingState{client_resource_access(hub, client, PermissionResource::drawing)});
  out.push_back(h::CameraState{camera_or_mic_access(hub, client, false)});
  out.push_back(mic_state_message(hub, client));
  out.push_back(h::AudioState{client_resource_access(hub, client, PermissionResource::audio)});
  out.push_back(ax_state_message(hub, client));
  out.push_back(virtual_monitor_state_message(hub, client));
  return out;
}

PermissionState effective_permission(hub::Hub& hub, const std::string& client,
                                     PermissionResource resource) {
  const PermissionState state = access::client_permission_state(hub, client, resource);
  if (state != PermissionState::ask) return state;
  const auto remembered = access::remembered_permission_answer(hub, client, resource);
  if (!remembered) return state;
  return *remembered ? PermissionState::allowed : PermissionState::denied;
}

bool connect_refused(hub::Hub& hub, const std::string& client) {
  auto principal = access::agent_client_principal(hub, client);
  const access::Principal p = principal ? *principal : access::device_principal(hub, client);
  const PermissionState state = access::connect_permission_state(hub, p);
  return state == PermissionState::denied || state == PermissionState::unavailable;
}

bool principal_revoked(hub::Hub& hub, const std::string& client) {
  if (auto owner = access::agent_client_owner(hub, client)) {
    if (owner->kind != access::PrincipalKind::agent) return false;
    const auto oauth = access::oauth_client_by_id(hub, owner->id);
    return !oauth || oauth->revoked;
  }
  auto db = hub.store();
  auto row = store::select_device(*db, client);
  return !row.ok() || !row.value().has_value();
}

}  // namespace orvane::session
