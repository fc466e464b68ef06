#include "terminals/registry.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/terminal.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/time.hpp"
#include "terminals/shells.hpp"
#include "terminals/tmux_awaited.hpp"
#include "terminals/watch.hpp"

namespace orvane::terminals {

namespace {

constexpr std::string_view kRegistryLog = "orvane::hub::terminals";
constexpr std::string_view kOwnSessionPrefix = "orvane-";

struct RunReservation {
  std::string client_id;
  bool cancelled = false;
};

}  // namespace

// The Hub's terminal tables. Lock order: registry before runs; the folder memory alone.
struct TerminalsState {
  explicit TerminalsState(Hub&) {}
  ~TerminalsState() { watchers.stop_all(); }

  std::mutex registry_mu;
  std::map<TerminalKey, TerminalEntry> tabs;
  std::map<TerminalKey, bool> opening;  // reserved keys; true once cancelled

  std::mutex runs_mu;
  std::map<TerminalKey, CommandRunEntry> runs;
  std::map<std::uint64_t, RunReservation> starting;
  std::uint64_t next_reservation = 0;

  std::mutex cwd_mu;
  std::map<std::string, std::filesystem::path> cwds;

  std::atomic<std::uint64_t> run_counter{0};
  std::mutex cleanup_mu;
  bool cleaned = false;

  TabWatchers watchers;
};

namespace {

TerminalsState& state_of(Hub& hub) { return hub.area<TerminalsState>(); }

std::int64_t now_ms() { return std::max<std::int64_t>(0, base::now_unix_ms()); }

// Under the registry lock: the admission of one more tab or run of `client_id`.
Status check_capacity(TerminalsState& st, std::string_view client_id) {
  std::lock_guard runs(st.runs_mu);
  const std::size_t total = st.tabs.size() + st.opening.size() + st.runs.size() + st.starting.size();
  if (total >= kComputerLimit) {
    return fail(ErrorKind::denied, "this computer is already running " + std::to_string(kComputerLimit) + " terminals");
  }
  std::size_t mine = 0;
  for (const auto& [k, e] : st.tabs) mine += k.client_id == client_id;
  for (const auto& [k, e] : st.opening) mine += k.client_id == client_id;
  for (const auto& [k, e] : st.runs) mine += k.client_id == client_id;
  for (const auto& [k, r] : st.starting) mine += r.client_id == client_id;
  if (mine >= kClientLimit) {
    return fail(ErrorKind::denied, "a session may keep " + std::to_string(kClientLimit) + " terminals open at once");
  }
  return {};
}

// The tab's own tmux session ends without the calling thread waiting for tmux.
void end_terminal_entry(Hub& hub, TerminalEntry& entry, const std::string& tab_id) {
  if (entry.shell.kind == TabShell::Kind::own_tmux)
    end_tmux_session(hub.runtime(), entry.shell.session);
  if (!entry.terminal) return;
  if (auto st = kill_shell(*entry.terminal); !st.ok()) {
    log::emit(log::Level::warn, kRegistryLog, "failed to kill terminal", {{"tab", tab_id}, {"error", st.error_text()}});
  }
}

void stop_command_entry(CommandRunEntry& entry, const std::string& tab_id) {
  if (!entry.run) return;
  if (auto st = stop_command(*entry.run); !st.ok()) {
    log::emit(log::Level::warn, kRegistryLog, "failed to stop command", {{"tab", tab_id}, {"error", st.error_text()}});
  }
}

std::optional<std::string> home_directory() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

// Ends the idle sessions an earlier run of the program left; keeps the busy ones.
void clean_up_leftovers() {
  std::vector<std::string> names;
  for (const auto& s : tmux_list_sessions()) {
    if (s.name.compare(0, kOwnSessionPrefix.size(), kOwnSessionPrefix) == 0) names.push_back(s.name);
  }
  if (names.empty()) return;
  const auto snaps = snapshot_tmux_sessions(names);
  for (const auto& name : names) {
    const auto it = snaps.find(name);
    if (it == snaps.end()) continue;
    if (auto busy = busy_command(it->second.command)) {
      log::emit(log::Level::info, kRegistryLog, "keeping a shell an earlier run left running",
                {{"session", name}, {"busy", *busy}});
    } else {
      log::emit(log::Level::info, kRegistryLog, "ending an idle shell an earlier run left behind", {{"session", name}});
      kill_tmux_session(name);
    }
  }
}

// A tab in a tmux session of its own, or the reason there is none.
Result<std::pair<Spawned, std::string>> open_own_tmux(TerminalsState& st, const std::string& owner_name,
                                                      const std::string& shell, std::uint16_t cols,
                                                      std::uint16_t rows) {
  {
    std::lock_guard lock(st.cleanup_mu);
    if (!st.cleaned) {
      clean_up_leftovers();
      st.cleaned = true;
    }
  }
  const auto home = home_directory();
  if (!home) return fail("no home directory");
  std::optional<Error> last;
  std::string name;
  bool created = false;
  for (int attempt = 0; attempt < 4 && !created; ++attempt) {
    name = choose_tmux_session_name(owner_name);
    auto made = tmux_new_session(name, *home, {shell});
    if (made.ok()) {
      created = true;
    } else {
      last = made.error();
    }
  }
  if (!created) return last ? *last : fail("could not create a tmux session");
  auto attach = tmux_pty_attach_command(name);
  if (!attach) return fail("tmux went away while opening a shell");
  auto spawned = spawn_pty_shell(cols, rows, attach->command);
  if (!spawned) {
    kill_tmux_session(name);
    return spawned.error();
  }
  return std::make_pair(std::move(spawned).value(), name);
}

}  // namespace

std::string_view wire_name(Attachment a) {
  switch (a) {
    case Attachment::attached:
      return "attached";
    case Attachment::orphaned:
      return "orphaned";
    case Attachment::kept:
      return "kept";
  }
  return "attached";
}

void announce_terminals(Hub& hub) {
  hub::notify(hub.channels().terminals);
  hub.emit_if_ready("terminal:changed", json::Value(hub.settings().host_switch(hub::HostSwitch::terminal)));
}

Result<Spawned> open_terminal(Hub& hub, TerminalKey key, std::uint16_t cols, std::uint16_t rows,
                              const std::optional<std::string>& tmux_session) {
  auto& st = state_of(hub);
  reap_finished_terminals(hub);
  st.watchers.prune();
  const access::Principal principal =
      access::agent_client_principal(hub, key.client_id).value_or(access::device_principal(hub, key.client_id));
  const std::string owner_name = access::client_display_name(hub, key.client_id).value_or("Unknown client");

  // Joining: only a session that is free at this moment, never another tab's own one.
  if (tmux_session) {
    if (!tmux_available()) return fail(ErrorKind::unavailable, "tmux is not installed on this computer");
    const auto free = free_tmux_sessions(hub);
    if (std::none_of(free.begin(), free.end(), [&](const TmuxSession& s) { return s.name == *tmux_session; })) {
      return fail(ErrorKind::not_found, "that session is no longer running");
    }
  }

  {
    std::lock_guard lock(st.registry_mu);
    if (st.tabs.count(key) != 0 || st.opening.count(key) != 0) {
      return fail(ErrorKind::invalid_input, "terminal " + key.tab_id + " is already open");
    }
    ORVANE_TRY(check_capacity(st, key.client_id));
    st.opening[key] = false;
  }
  auto release_reservation = [&] {
    std::lock_guard lock(st.registry_mu);
    st.opening.erase(key);
  };

  TabShell shell;
  std::optional<Spawned> spawned;
  std::optional<std::string> tty_file;
  if (tmux_session) {
    auto attach = tmux_pty_attach_command(*tmux_session);
    if (!attach) {
      release_reservation();
      return fail(ErrorKind::unavailable, "tmux is not installed on this computer");
    }
    auto s = spawn_pty_shell(cols, rows, attach->command);
    if (!s) {
      release_reservation();
      return s.error();
    }
    spawned = std::move(s).value();
    tty_file = attach->tty_file;
    shell = TabShell{TabShell::Kind::joined_tmux, *tmux_session};
  } else {
    const auto configured = access::terminal_shell(hub);
    if (configured && access::terminal_tmux_enabled(hub) && tmux_available()) {
      auto own = open_own_tmux(st, owner_name, *configured, cols, rows);
      if (own) {
        spawned = std::move(own->first);
        shell = TabShell{TabShell::Kind::own_tmux, own->second};
      } else {
        log::emit(log::Level::warn, kRegistryLog, "could not open this shell in tmux", {{"error", own.error().text()}});
      }
    }
    if (!spawned) {
      auto s = open_shell(cols, rows, configured);
      if (!s) {
        release_reservation();
        return s.error();
      }
      spawned = std::move(s).value();
      shell = TabShell{TabShell::Kind::plain, {}};
    }
  }

  std::shared_ptr<Terminal> term = spawned->terminal;
  bool cancelled = false;
  {
    std::lock_guard lock(st.registry_mu);
    auto it = st.opening.find(key);
    cancelled = it == st.opening.end() || it->second;
    if (it != st.opening.end()) st.opening.erase(it);
    if (!cancelled) {
      st.tabs.emplace(key, TerminalEntry{std::nullopt, shell, principal, owner_name, term, Attachment::attached});
    }
  }
  if (cancelled) {
    TerminalEntry gone{std::nullopt, shell, principal, owner_name, term, Attachment::attached};
    end_terminal_entry(hub, gone, key.tab_id);
    return fail("terminal " + key.tab_id + " was closed while it opened");
  }
  if (shell.kind != TabShell::Kind::plain) {
    st.watchers.start(TabWatch{key, shell.session, tty_file, term, hub.weak_from_this()});
  }
  announce_terminals(hub);
  return std::move(*spawned);
}

std::optional<Spawned> attach_terminal(Hub& hub, const TerminalKey& key) {
  auto& st = state_of(hub);
  std::optional<Spawned> out;
  {
    std::lock_guard lock(st.registry_mu);
    auto it = st.tabs.find(key);
    if (it == st.tabs.end() || it->second.attachment == Attachment::attached) return std::nullopt;
    auto rx = it->second.terminal->subscribe();
    if (!rx) return std::nullopt;
    it->second.attachment = Attachment::attached;
    it->second.detached_at.reset();
    out = Spawned{it->second.terminal, std::move(*rx)};
  }
  announce_terminals(hub);
  return out;
}

std::shared_ptr<Terminal> terminal(Hub& hub, const TerminalKey& key) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.registry_mu);
  auto it = st.tabs.find(key);
  return it == st.tabs.end() ? nullptr : it->second.terminal;
}

bool detach_terminal(Hub& hub, const TerminalKey& key) {
  auto& st = state_of(hub);
  {
    std::lock_guard lock(st.registry_mu);
    auto it = st.tabs.find(key);
    if (it == st.tabs.end()) return false;
    it->second.terminal->unsubscribe();
    it->second.attachment = Attachment::kept;
    if (!it->second.detached_at) it->second.detached_at = now_ms();
  }
  announce_terminals(hub);
  return true;
}

bool keep_terminal(Hub& hub, const TerminalKey& key) {
  auto& st = state_of(hub);
  {
    std::lock_guard lock(st.registry_mu);
    auto it = st.tabs.find(key);
    if (it == st.tabs.end() || it->second.attachment != Attachment::orphaned) return false;
    it->second.attachment = Attachment::kept;
  }
  announce_terminals(hub);
  return true;
}

void kill_terminal(Hub& hub, const TerminalKey& key) {
  auto& st = state_of(hub);
  std::optional<TerminalEntry> tab;
  {
    std::lock_guard lock(st.registry_mu);
    if (auto it = st.tabs.find(key); it != st.tabs.end()) {
      tab = std::move(it->second);
      st.tabs.erase(it);
    }
  }
  if (tab) {
    end_terminal_entry(hub, *tab, key.tab_id);
    announce_terminals(hub);
    return;
  }
  std::optional<CommandRunEntry> run;
  {
    std::lock_guard lock(st.runs_mu);
    if (auto it = st.runs.find(key); it != st.runs.end()) {
      run = std::move(it->second);
      st.runs.erase(it);
    }
  }
  if (run) {
    stop_command_entry(*run, key.tab_id);
    announce_terminals(hub);
  }
}

bool kill_terminal_session(Hub& hub, const TerminalKey& key) {
  auto& st = state_of(hub);
  std::string session;
  {
    std::lock_guard lock(st.registry_mu);
    auto it = st.tabs.find(key);
    if (it == st.tabs.end() || it->second.shell.kind == TabShell::Kind::plain) return false;
    session = it->second.shell.session;
  }
  log::emit(log::Level::info, kRegistryLog, "ending a tmux session at the operator's request",
            {{"tab", key.tab_id}, {"session", session}});
  end_tmux_session(hub.runtime(), session);
  kill_terminal(hub, key);
  return true;
}

void kill_terminals_for_principal(Hub& hub, const access::Principal& principal) {
  auto& st = state_of(hub);
  std::vector<std::pair<TerminalKey, TerminalEntry>> tabs;
  {
    std::lock_guard lock(st.registry_mu);
    for (auto it = st.tabs.begin(); it != st.tabs.end();) {
      if (it->second.principal == principal) {
        tabs.emplace_back(it->first, std::move(it->second));
        it = st.tabs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [k, e] : tabs) end_terminal_entry(hub, e, k.tab_id);
  std::vector<std::pair<TerminalKey, CommandRunEntry>> runs;
  if (principal.kind == access::PrincipalKind::agent) {
    std::lock_guard lock(st.runs_mu);
    for (auto it = st.runs.begin(); it != st.runs.end();) {
      if (it->second.principal_id == principal.id) {
        runs.emplace_back(it->first, std::move(it->second));
        it = st.runs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [k, r] : runs) stop_command_entry(r, k.tab_id);
  if (!tabs.empty() || !runs.empty()) announce_terminals(hub);
}

Status handle_kill_terminals_for_principal(Hub& hub, std::string_view kind, std::string_view id) {
  const auto k = access::parse_kind(kind);
  if (!k) return fail(ErrorKind::invalid_input, access::unknown_kind_text(kind));
  kill_terminals_for_principal(hub, access::Principal{std::string(id), *k});
  return {};
}

namespace {

// Takes the client's one-shot runs out of the registry, and cancels those still starting.
std::vector<std::pair<TerminalKey, CommandRunEntry>> take_client_runs(TerminalsState& st,
                                                                      std::string_view client_id) {
  std::vector<std::pair<TerminalKey, CommandRunEntry>> runs;
  {
    std::lock_guard lock(st.runs_mu);
    for (auto it = st.runs.begin(); it != st.runs.end();) {
      if (it->first.client_id == client_id) {
        runs.emplace_back(it->first, std::move(it->second));
        it = st.runs.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [n, r] : st.starting) {
      if (r.client_id == client_id) r.cancelled = true;
    }
  }
  return runs;
}

}  // namespace

void kill_client_terminals(Hub& hub, std::string_view client_id) {
  auto& st = state_of(hub);
  std::vector<std::pair<TerminalKey, TerminalEntry>> tabs;
  {
    std::lock_guard lock(st.registry_mu);
    for (auto it = st.tabs.begin(); it != st.tabs.end();) {
      if (it->first.client_id == client_id) {
        tabs.emplace_back(it->first, std::move(it->second));
        it = st.tabs.erase(it);
      } else {
        ++it;
      }
    }
    // Tabs still opening for this client end as soon as they are started.
    for (auto& [k, cancelled] : st.opening) {
      if (k.client_id == client_id) cancelled = true;
    }
  }
  auto runs = take_client_runs(st, client_id);
  if (tabs.empty() && runs.empty()) return;
  for (auto& [k, e] : tabs) end_terminal_entry(hub, e, k.tab_id);
  for (auto& [k, r] : runs) stop_command_entry(r, k.tab_id);
  announce_terminals(hub);
}

void release_client_terminals(Hub& hub, std::string_view client_id) {
  auto& st = state_of(hub);
  std::vector<std::string> own_sessions;
  {
    std::lock_guard lock(st.registry_mu);
    for (const auto& [k, e] : st.tabs) {
      if (k.client_id == client_id && e.shell.kind == TabShell::Kind::own_tmux) own_sessions.push_back(e.shell.session);
    }
  }
  std::map<std::string, std::optional<std::string>> own_busy;
  if (!own_sessions.empty()) {
    const auto snaps = snapshot_tmux_sessions(own_sessions);
    for (const auto& name : own_sessions) {
      auto it = snaps.find(name);
      own_busy[name] = it == snaps.end() ? std::nullopt : busy_command(it->second.command);
    }
  }
  std::vector<std::pair<TerminalKey, TerminalEntry>> ended;
  std::size_t orphaned = 0;
  {
    std::lock_guard lock(st.registry_mu);
    for (auto it = st.tabs.begin(); it != st.tabs.end();) {
      if (it->first.client_id != client_id) {
        ++it;
        continue;
      }
      auto& e = it->second;
      std::optional<std::string> busy = e.shell.kind == TabShell::Kind::own_tmux ? own_busy[e.shell.session]
                                                                                  : e.terminal->foreground_process();
      if (e.principal.kind == access::PrincipalKind::device && e.shell.kind != TabShell::Kind::joined_tmux && busy) {
        e.terminal->unsubscribe();
        if (e.attachment == Attachment::attached) {
          e.attachment = Attachment::orphaned;
          ++orphaned;
        }
        if (!e.detached_at) e.detached_at = now_ms();
        ++it;
      } else {
        ended.emplace_back(it->first, std::move(e));
        it = st.tabs.erase(it);
      }
    }
    for (auto& [k, cancelled] : st.opening) {
      if (k.client_id == client_id) cancelled = true;
    }
  }
  auto runs = take_client_runs(st, client_id);
  for (auto& [k, r] : runs) stop_command_entry(r, k.tab_id);
  if (ended.empty() && orphaned == 0) return;
  if (orphaned > 0) {
    log::emit(log::Level::info, kRegistryLog, "terminals left running after a disconnect",
              {{"count", std::to_string(orphaned)}, {"client_id", std::string(client_id)}});
  }
  for (auto& [k, e] : ended) end_terminal_entry(hub, e, k.tab_id);
  announce_terminals(hub);
}

void close_all_terminals(Hub& hub) {
  auto& st = state_of(hub);
  std::map<TerminalKey, TerminalEntry> tabs;
  std::map<TerminalKey, CommandRunEntry> runs;
  {
    std::lock_guard lock(st.registry_mu);
    tabs.swap(st.tabs);
    for (auto& [k, cancelled] : st.opening) cancelled = true;
  }
  {
    std::lock_guard lock(st.runs_mu);
    runs.swap(st.runs);
    for (auto& [n, r] : st.starting) r.cancelled = true;
  }
  if (tabs.size() + runs.size() > 0) {
    log::emit(log::Level::info, kRegistryLog, "closing every terminal", {{"count", std::to_string(tabs.size() + runs.size())}});
  }
  for (auto& [k, e] : tabs) end_terminal_entry(hub, e, k.tab_id);
  for (auto& [k, r] : runs) stop_command_entry(r, k.tab_id);
}

std::vector<TerminalKey> list_terminals(Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.registry_mu);
  std::vector<TerminalKey> out;
  for (const auto& [k, e] : st.tabs) {
    if (e.attachment == Attachment::attached) out.push_back(k);
  }
  return out;
}

std::vector<TmuxSession> free_tmux_sessions(Hub& hub) {
  return free_tmux_sessions_among(hub, tmux_list_sessions());
}

std::vector<TmuxSession> free_tmux_sessions_among(Hub& hub, std::vector<TmuxSession> listed) {
  auto& st = state_of(hub);
  std::vector<std::string> own;
  {
    std::lock_guard lock(st.registry_mu);
    for (const auto& [k, e] : st.tabs) {
      if (e.shell.kind == TabShell::Kind::own_tmux) own.push_back(e.shell.session);
    }
  }
  std::vector<TmuxSession> out;
  for (auto& s : listed) {
    if (std::find(own.begin(), own.end(), s.name) == own.end()) out.push_back(std::move(s));
  }
  return out;
}

void reap_finished_terminals(Hub& hub) {
  auto& st = state_of(hub);
  std::vector<std::pair<TerminalKey, TerminalEntry>> removed;
  {
    std::lock_guard lock(st.registry_mu);
    for (auto it = st.tabs.begin(); it != st.tabs.end();) {
      if (it->second.attachment != Attachment::attached && it->second.terminal->exited()) {
        removed.emplace_back(it->first, std::move(it->second));
        it = st.tabs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [k, e] : removed) {
    if (e.shell.kind == TabShell::Kind::own_tmux) {
      log::emit(log::Level::info, kRegistryLog, "ending the session a finished tab owned",
                {{"tab", k.tab_id}, {"session", e.shell.session}});
      end_tmux_session(hub.runtime(), e.shell.session);
    }
  }
  if (!removed.empty()) announce_terminals(hub);
}

Result<StartedRun> run_command(Hub& hub, const std::string& client_id, const std::string& principal_id,
                               const std::string& owner_name, const std::string& command,
                               const std::filesystem::path& cwd) {
  auto& st = state_of(hub);
  std::uint64_t reservation = 0;
  {
    std::lock_guard lock(st.registry_mu);
    ORVANE_TRY(check_capacity(st, client_id));
    std::lock_guard runs(st.runs_mu);
    reservation = st.next_reservation++;
    st.starting[reservation] = RunReservation{client_id, false};
  }
  auto running = run_shell_command(command, cwd);
  bool cancelled = false;
  TerminalKey key{client_id, {}};
  {
    std::lock_guard lock(st.runs_mu);
    auto it = st.starting.find(reservation);
    cancelled = it->second.cancelled;
    st.starting.erase(it);
    if (running && !cancelled) {
      key.tab_id = "cmd-" + std::to_string(st.run_counter.fetch_add(1));
      st.runs[key] = CommandRunEntry{principal_id, owner_name, running->run};
    }
  }
  if (!running) return running.error();
  if (cancelled) {
    (void)stop_command(*running->run);
    (void)wait_command(std::move(running).value(), std::chrono::milliseconds(0));
    return fail("the command was stopped before it started");
  }
  announce_terminals(hub);
  return StartedRun{key, std::move(running).value()};
}

void end_command_run(Hub& hub, const TerminalKey& key) {
  auto& st = state_of(hub);
  bool removed = false;
  {
    std::lock_guard lock(st.runs_mu);
    removed = st.runs.erase(key) != 0;
  }
  if (removed) announce_terminals(hub);
}

std::optional<std::filesystem::path> command_cwd(Hub& hub, std::string_view client_id) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.cwd_mu);
  auto it = st.cwds.find(std::string(client_id));
  if (it == st.cwds.end()) return std::nullopt;
  return it->second;
}

void remember_command_cwd(Hub& hub, std::string_view client_id, std::filesystem::path path) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.cwd_mu);
  st.cwds[std::string(client_id)] = std::move(path);
}

std::vector<TabRow> tab_rows(Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.registry_mu);
  std::vector<TabRow> out;
  for (const auto& [k, e] : st.tabs) out.push_back(TabRow{k, e});
  return out;
}

std::vector<RunRow> run_rows(Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.runs_mu);
  std::vector<RunRow> out;
  for (const auto& [k, e] : st.runs) out.push_back(RunRow{k, e});
  return out;
}

}  // namespace orvane::terminals
