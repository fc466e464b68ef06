#include "access/terminal.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "access/access.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"

namespace orvane::access {

namespace slots {
wiring::Slot<std::function<json::Value(Hub&)>> terminal_sessions{"access.terminal_sessions"};
wiring::Slot<std::function<bool()>> tmux_available{"access.tmux_available"};
wiring::Slot<std::function<void()>> reset_tmux_probe{"access.reset_tmux_probe"};
wiring::Slot<std::function<void(Hub&)>> close_all_terminals{"access.close_all_terminals"};
wiring::Slot<std::function<Status(Hub&, std::string_view, const std::optional<std::string>&)>> open_terminal_window{
    "access.open_terminal_window"};
wiring::Slot<std::function<void(Hub&, std::string_view)>> kill_client_terminals{"access.kill_client_terminals"};
}  // namespace slots

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShellKey = "terminal_shell";
constexpr std::string_view kJoinKey = "terminal_join_app";
constexpr std::string_view kTmuxKey = "terminal_tmux";

std::optional<std::string> find_on_path(std::string_view program, std::string_view path_env) {
  std::size_t start = 0;
  while (start <= path_env.size()) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string_view dir = path_env.substr(start, end - start);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(program);
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string path_env() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

json::Value named_paths(const std::vector<NamedPath>& list) {
  json::Value out = json::Value::array();
  for (const auto& e : list) {
    json::Value v = json::Value::object();
    v["name"] = e.name;
    v["path"] = e.path;
    out.push_back(std::move(v));
  }
  return out;
}

json::Value setting_or_null(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

void announce(Hub& hub) {
  hub.emit_if_ready("terminal:changed", hub.settings().host_switch(hub::HostSwitch::terminal));
}

}  // namespace

std::vector<NamedPath> list_terminal_shells(const fs::path& shells_file) {
  static const std::set<std::string> kNotShells = {"tmux", "screen", "nologin", "false"};
  std::vector<NamedPath> out;
  std::ifstream in(shells_file);
  std::set<std::string> seen;  // real files
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty() || line[0] != '/') continue;
    const std::string name = fs::path(line).filename().string();
    if (name.empty() || kNotShells.count(name) != 0) continue;
    // One entry per file: the folder resolved (/bin is /usr/bin on merged systems), the
    // name kept (rbash is bash under another name, and behaves otherwise).
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::path(line).parent_path(), ec);
    if (ec || !fs::is_regular_file(line, ec) || ::access(line.c_str(), X_OK) != 0) continue;
    if (!seen.insert((folder / name).string()).second) continue;
    out.push_back({name, line});
  }
  return out;
}

std::vector<NamedPath> list_join_apps(std::string_view env) {
  std::vector<NamedPath> out;
  for (std::string_view program : {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"}) {
    if (auto found = find_on_path(program, env)) out.push_back({std::string(program), *found});
  }
  return out;
}

std::vector<std::string> join_argv(std::string_view app, std::string_view session) {
  const std::string name = fs::path(std::string(app)).filename().string();
  std::vector<std::string> argv{std::string(app)};
  // gnome-terminal takes the program after "--"; the others after "-e".
  argv.push_back(name == "gnome-terminal" ? "--" : "-e");
  for (const char* a : {"tmux", "attach-session", "-t"}) argv.emplace_back(a);
  argv.emplace_back(session);
  return argv;
}

std::optional<std::string> terminal_shell(Hub& hub) { return non_empty(hub.read_setting(kShellKey)); }
std::optional<std::string> terminal_join_app(Hub& hub) {
  return non_empty(hub.read_setting(kJoinKey));
}
bool terminal_tmux_enabled(Hub& hub) { return hub.read_setting(kTmuxKey) != std::optional<std::string>("false"); }

json::Value terminal_state(Hub& hub) {
  const bool enabled = hub.settings().host_switch(hub::HostSwitch::terminal);
  const std::string env = path_env();
  json::Value v = json::Value::object();
  v["supported"] = !resource_unavailable_reason(hub, PermissionResource::terminal).has_value();
  v["enabled"] = enabled;
  const auto sessions = slots::terminal_sessions.get();
  v["active"] = sessions ? sessions(hub) : json::Value::array();
  const auto tmux = slots::tmux_available.get();
  v["tmux"] = enabled && tmux && tmux();
  v["tmuxShells"] = terminal_tmux_enabled(hub);
  v["joinApps"] = named_paths(list_join_apps(env));
  v["joinApp"] = setting_or_null(terminal_join_app(hub));
  v["shells"] = named_paths(list_terminal_shells());
  v["shell"] = setting_or_null(terminal_shell(hub));
  return v;
}

Status set_terminal_enabled(Hub& hub, bool enabled) {
  ORVANE_TRY(hub.settings().set_host_switch(hub::HostSwitch::terminal, enabled));
  if (enabled) {
    if (const auto reset = slots::reset_tmux_probe.get()) reset();
  } else if (const auto close = slots::close_all_terminals.get()) {
    close(hub);
    hub::notify(hub.channels().terminals);
    announce(hub);
  }
  return {};
}

Status set_terminal_tmux_enabled(Hub& hub, bool enabled) {
  ORVANE_TRY(hub.write_setting(kTmuxKey, enabled ? "true" : "false"));
  if (enabled) {
    if (const auto reset = slots::reset_tmux_probe.get()) reset();
  }
  announce(hub);
  return {};
}

Status set_terminal_shell(Hub& hub, const std::optional<std::string>& path) {
  if (path) {
    bool found = false;
    for (const auto& s : list_terminal_shells()) found = found || s.path == *path;
    if (!found) return fail("that shell is not installed");
  }
  ORVANE_TRY(hub.write_setting(kShellKey, path.value_or(std::string())));
  announce(hub);
  return {};
}

Status set_terminal_join_app(Hub& hub, const std::optional<std::string>& path) {
  if (path) {
    bool found = false;
    for (const auto& s : list_join_apps(path_env())) found = found || s.path == *path;
    if (!found) return fail("that application is not installed");
  }
  ORVANE_TRY(hub.write_setting(kJoinKey, path.value_or(std::string())));
  announce(hub);
  return {};
}

Status open_terminal_session(Hub& hub, std::string_view session) {
  const auto open = slots::open_terminal_window.get();
  if (!open) return fail("that session is no longer running");
  return open(hub, session, terminal_join_app(hub));
}

}  // namespace orvane::access
