#include "access/commands.hpp"

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "access/oauth.hpp"
#include "access/terminal.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"

namespace orvane::access {
namespace {

using commands::Answer;
using commands::Args;

Hub& hub_of(const Args& a) { return a.shared<Hub>("hub"); }

// The clients' virtual monitors that the change no longer allows go at once.
template <class T>
T after_rights_change(Hub& hub, T answer) {
  if (const auto recheck = slots::recheck_virtual_monitors.get()) recheck(hub);
  return answer;
}

Answer null_or(const Status& st) {
  if (!st.ok()) return st.error();
  return json::Value(nullptr);
}

std::optional<GrantScope> scope_arg(const Args& a) {
  const auto& v = a.get<std::optional<commands::Variant>>("grant");
  if (!v) return std::nullopt;
  return static_cast<GrantScope>(v->index);
}

json::Value enabled_record(bool on) {
  json::Value v = json::Value::object();
  v["enabled"] = on;
  return v;
}

void install_switch(commands::Bodies& b, std::string_view set, std::string_view get,
                    hub::HostSwitch s, bool bare) {
  if (!set.empty()) {
    b.sync(set, [s](const Args& a) -> Answer {
      return null_or(hub_of(a).settings().set_host_switch(s, a.get<bool>("enabled")));
    });
  }
  if (get.empty()) return;
  b.sync(get, [s, bare](const Args& a) -> Answer {
    const bool on = hub_of(a).settings().host_switch(s);
    return bare ? json::Value(on) : enabled_record(on);
  });
}

json::Value virtual_monitor_state(Hub& hub) {
  const bool supported =
      !resource_unavailable_reason(hub, PermissionResource::virtual_monitor).has_value();
  json::Value v = json::Value::object();
  const auto& backend = hub.virtual_monitor_backend();
  v["supported"] = supported;
  v["needsSetup"] = backend == nullptr || !backend->ready();
  v["enabled"] = hub.settings().virtual_monitor_enabled();
  v["active"] = json::Value::array();
  return v;
}

}  // namespace

void install_access_commands(commands::Bodies& b) {
  using hub::HostSwitch;
  // ---- host switches ----
  install_switch(b, "set_input_enabled", "get_input_enabled", HostSwitch::input, true);
  install_switch(b, "", "get_roam_state", HostSwitch::roam, false);
  // Turning roam off also takes back the screens lent under it.
  b.sync("set_roam_enabled", [](const Args& a) -> Answer {
    Hub& hub = hub_of(a);
    const bool on = a.get<bool>("enabled");
    ORVANE_TRY(hub.settings().set_host_switch(HostSwitch::roam, on));
    if (!on) {
      if (auto recheck = slots::recheck_virtual_monitors.get()) recheck(hub);
    }
    return json::Value(nullptr);
  });
  install_switch(b, "set_drawing_enabled", "get_drawing_state", HostSwitch::drawing, false);
  install_switch(b, "set_camera_enabled", "get_camera_state", HostSwitch::camera, false);
  install_switch(b, "set_mic_enabled", "get_mic_state", HostSwitch::mic, false);
  install_switch(b, "set_audio_enabled", "get_audio_state", HostSwitch::audio, false);
  install_switch(b, "set_transfer_enabled", "is_transfer_enabled", HostSwitch::transfer, true);
  b.sync("get_input_state", [](const Args& a) -> Answer {
    json::Value v = enabled_record(hub_of(a).settings().host_switch(HostSwitch::input));
    json::Value permission = json::Value::object();
    permission["supported"] = false;
    permission["granted"] = true;
    v["permission"] = std::move(permission);
    return v;
  });
  b.sync("set_virtual_monitor_enabled", [](const Args& a) -> Answer {
    Hub& hub = hub_of(a);
    ORVANE_TRY(hub.write_setting(hub::keys::virtual_monitor_enabled,
                                 a.get<bool>("enabled") ? "true" : "false"));
    hub.emit_if_ready("virtual-monitor:changed", virtual_monitor_state(hub));
    hub.emit_if_ready("sources:available-changed");
    return after_rights_change(hub, Answer(json::Value(nullptr)));
  });

  // ---- roles and settings ----
  b.sync("set_global_role", [](const Args& a) -> Answer {
    return after_rights_change(hub_of(a), Answer(set_global_role(hub_of(a),
                                                                 a.get<std::string>("kind"),
                                                                 a.get<std::string>("role"))));
  });
  b.sync("set_principal_role", [](const Args& a) -> Answer {
    return after_rights_change(
        hub_of(a), Answer(set_principal_role(hub_of(a), a.get<std::string>("kind"),
                                             a.get<std::string>("id"), a.get<std::string>("role"))));
  });
  b.sync("set_global_permission", [](const Args& a) -> Answer {
    return after_rights_change(
        hub_of(a),
        Answer(set_global_permission(hub_of(a), a.get<std::string>("kind"),
                                     a.get<std::string>("resource"), a.get<std::string>("setting"))));
  });
  b.sync("set_principal_permission", [](const Args& a) -> Answer {
    return after_rights_change(
        hub_of(a), Answer(set_principal_permission(
                       hub_of(a), a.get<std::string>("kind"), a.get<std::string>("id"),
                       a.get<std::string>("resource"), a.get<std::string>("setting"))));
  });
  b.sync("end_permission_grant", [](const Args& a) -> Answer {
    return after_rights_change(
        hub_of(a), Answer(end_permission_grant(hub_of(a), a.get<std::string>("kind"),
                                               a.get<std::string>("id"),
                                               a.get<std::string>("resource"))));
  });
  b.sync("get_principal_permissions", [](const Args& a) -> Answer {
    return get_principal_permissions(hub_of(a), a.get<std::string>("kind"),
                                     a.get<std::string>("id"));
  });
  b.sync("get_global_permissions", [](const Args& a) -> Answer {
    return get_global_permissions(hub_of(a), a.get<std::string>("kind"));
  });
  b.sync("list_permission_exceptions",
         [](const Args& a) -> Answer { return list_permission_exceptions(hub_of(a)); });
  b.sync("list_permission_grants",
         [](const Args& a) -> Answer { return list_permission_grants(hub_of(a)); });

  // ---- prompts ----
  b.sync("respond_permission", [](const Args& a) -> Answer {
    return json::Value(respond_permission(hub_of(a), a.get<std::string>("requestId"),
                                          a.get<bool>("allowed"), scope_arg(a)));
  });
  b.sync("deny_permission_always", [](const Args& a) -> Answer {
    return json::Value(deny_permission_always(hub_of(a), a.get<std::string>("requestId")));
  });
  b.sync("list_pending_permissions",
         [](const Args& a) -> Answer { return list_pending_permissions(hub_of(a)); });

  // ---- OAuth clients ----
  b.sync("list_oauth_clients",
         [](const Args& a) -> Answer { return list_oauth_clients(hub_of(a)); });
  b.sync("revoke_oauth_client", [](const Args& a) -> Answer {
    return json::Value(revoke_oauth_client(hub_of(a), a.get<std::string>("clientId")));
  });

  // ---- agents ----
  b.sync("end_agent_session", [](const Args& a) -> Answer {
    return json::Value(end_agent_session(hub_of(a), a.get<std::string>("sessionId")));
  });
  b.sync("end_cloud_conversation", [](const Args& a) -> Answer {
    return json::Value(end_cloud_conversation(hub_of(a), a.get<std::string>("agentId"),
                                              a.get<std::string>("conversation")));
  });
  b.sync("list_pending_agent_connections",
         [](const Args& a) -> Answer { return list_pending_agent_connections(hub_of(a)); });
  b.sync("respond_agent_connection", [](const Args& a) -> Answer {
    return json::Value(respond_agent_connection(hub_of(a), a.get<std::string>("requestId"),
                                                a.get<bool>("approve"),
                                                scope_arg(a).value_or(GrantScope::session)));
  });
  b.sync("revoke_agent_session", [](const Args& a) -> Answer {
    return json::Value(revoke_agent_session(hub_of(a), a.get<std::string>("clientId")));
  });

  // ---- pairing, approvals and devices ----
  b.sync("list_pending_approvals",
         [](const Args& a) -> Answer { return list_pending_approvals(hub_of(a)); });
  b.sync("respond_approval", [](const Args& a) -> Answer {
    return json::Value(respond_approval(hub_of(a), a.get<std::string>("clientId"),
                                        a.get<bool>("approve"),
                                        scope_arg(a).value_or(GrantScope::session)));
  });
  b.sync("deny_all_pending", [](const Args& a) -> Answer {
    deny_all_pending(hub_of(a), "the operator refused them all");
    return json::Value(true);
  });
  b.sync("deny_connection_always", [](const Args& a) -> Answer {
    return json::Value(deny_connection_always(hub_of(a), a.get<std::string>("clientId")));
  });
  b.sync("list_devices",
         [](const Args& a) -> Answer { return list_devices_and_computers(hub_of(a)); });
  b.sync("rename_device", [](const Args& a) -> Answer {
    return json::Value(
        rename_device(hub_of(a), a.get<std::string>("clientId"), a.get<std::string>("name")));
  });
  b.sync("forget_device", [](const Args& a) -> Answer {
    return json::Value(forget_device(hub_of(a), a.get<std::string>("clientId")));
  });
  b.sync("disconnect_device", [](const Args& a) -> Answer {
    return json::Value(disconnect_device(hub_of(a), a.get<std::string>("clientId")));
  });

  // ---- terminals ----
  b.sync("get_terminal_state", [](const Args& a) -> Answer { return terminal_state(hub_of(a)); });
  b.sync("set_terminal_enabled", [](const Args& a) -> Answer {
    return null_or(set_terminal_enabled(hub_of(a), a.get<bool>("enabled")));
  });
  b.sync("set_terminal_tmux_enabled", [](const Args& a) -> Answer {
    return null_or(set_terminal_tmux_enabled(hub_of(a), a.get<bool>("enabled")));
  });
  b.sync("set_terminal_shell", [](const Args& a) -> Answer {
    return null_or(set_terminal_shell(hub_of(a), a.get<std::optional<std::string>>("path")));
  });
  b.sync("set_terminal_join_app", [](const Args& a) -> Answer {
    return null_or(set_terminal_join_app(hub_of(a), a.get<std::optional<std::string>>("path")));
  });
  b.sync("open_terminal_session", [](const Args& a) -> Answer {
    return null_or(open_terminal_session(hub_of(a), a.get<std::string>("session")));
  });
}

}  // namespace orvane::access
