#include "mcp/commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "hub/activity.hpp"
#include "hub/hub.hpp"
#include "mcp/agent_setup.hpp"
#include "mcp/command_shim.hpp"
#include "mcp/transfer_targets.hpp"
#include "mcp/watch.hpp"
#include "platform/folders/folders.hpp"

namespace orvane::mcp {

namespace slots {
wiring::Slot<HostActivity> host_activity{"mcp.host_activity"};
}  // namespace slots

namespace {

bool filled_list(const json::Value& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_array() && !it->empty();
}

bool present(const json::Value& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && !it->is_null();
}

std::string_view activity_pulse(const json::Value& a) {
  if (present(a, "recording")) return "recording";
  bool command_running = false;
  if (auto t = a.find("terminals"); t != a.end() && t->is_array()) {
    for (const auto& entry : *t) {
      if (entry.is_object() && present(entry, "command")) command_running = true;
    }
  }
  auto drawing = a.find("drawing");
  if ((drawing != a.end() && drawing->is_boolean() && drawing->get<bool>()) ||
      present(a, "viewing") || command_running || filled_list(a, "transfers")) {
    return "work";
  }
  for (const char* key :
       {"devices", "agentClients", "agentSessions", "watchers", "terminals", "virtualMonitors",
        "ink"}) {
    if (filled_list(a, key)) return "presence";
  }
  if (present(a, "pointerAway") || present(a, "pointerHere")) return "presence";
  return "idle";
}

// The connection file of this user's data folder; an empty path when there is none, so that
// every read of it fails.
fs::path connection_file() {
  auto folders = platform::user_folders();
  return folders.ok() ? mcp_connection_file_path(folders->data) : fs::path();
}

}  // namespace

json::Value activity_snapshot(json::Value activity) {
  if (!activity.is_object()) activity = json::Value::object();
  const std::string summary = hub::activity_summary(activity);
  const std::string_view pulse = activity_pulse(activity);
  activity["summary"] = summary;
  activity["pulse"] = std::string(pulse);
  return activity;
}

void install_mcp_commands(commands::Bodies& b) {
  b.sync("list_watchers", [](const commands::Args& a) -> commands::Answer {
    return a.shared<WatchRegistry>("watch").list_feeds();
  });
  b.sync("terminate_watcher", [](const commands::Args& a) -> commands::Answer {
    return json::Value(a.shared<WatchRegistry>("watch").terminate_feed(a.get<std::uint64_t>("id")));
  });
  b.sync("get_mcp_targets", [](const commands::Args&) -> commands::Answer {
    return list_agent_targets(connection_file());
  });
  b.sync("install_mcp", [](const commands::Args& a) -> commands::Answer {
    return install_agent_config(connection_file(), a.get<std::string>("target"));
  });
  b.sync("uninstall_mcp", [](const commands::Args& a) -> commands::Answer {
    return uninstall_agent_config(connection_file(), a.get<std::string>("target"));
  });
  b.sync("get_command_install", [](const commands::Args&) -> commands::Answer {
    return command_install(find_cli_sidecar());
  });
  b.sync("install_command", [](const commands::Args&) -> commands::Answer {
    return install_command(find_cli_sidecar());
  });
  b.sync("uninstall_command", [](const commands::Args&) -> commands::Answer {
    return uninstall_command(find_cli_sidecar());
  });
  b.sync("list_transfer_targets", [](const commands::Args& a) -> commands::Answer {
    return transfer_targets_record(a.shared<hub::Hub>("hub"));
  });
  // The snapshot asks every area (sessions, terminals, virtual monitors): the blocking pool
  // answers it, not the thread that delivers page calls.
  b.async("get_activity", [](commands::Args a, commands::Finish done) {
    const auto read = slots::host_activity.get();
    if (!read) {
      done(fail(ErrorKind::unavailable, "activity: not available in this build"));
      return;
    }
    json::Value watchers = a.shared<WatchRegistry>("watch").list_feeds();
    done(activity_snapshot(read(a.shared<hub::Hub>("hub"), std::move(watchers))));
  });
}

void wire_watch_changes(const std::shared_ptr<hub::Hub>& hub) {
  hub->area<WatchRegistry>().set_change_listener([weak = std::weak_ptr<hub::Hub>(hub)] {
    if (auto h = weak.lock()) h->emit_if_ready("watchers:changed");
  });
}

}  // namespace orvane::mcp
