#include "terminals/records.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "access/agents.hpp"

namespace orvane::terminals {

namespace {
constexpr std::size_t kTailLines = 8;

template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}
}  // namespace

TabSummary describe_terminal_tab(const TerminalKey& key, const TerminalEntry& entry) {
  TabSummary s;
  s.client_id = key.client_id;
  s.tab_id = key.tab_id;
  s.principal_kind = entry.principal.kind;
  s.principal_id = entry.principal.id;
  s.principal_name = entry.owner_name;
  s.attachment = entry.attachment;
  s.detached_at = entry.detached_at;
  s.opened_at = entry.terminal->opened_at();
  const auto [cols, rows] = entry.terminal->size();
  s.cols = cols;
  s.rows = rows;
  switch (entry.shell.kind) {
    case TabShell::Kind::plain:
      s.busy = entry.terminal->foreground_process();
      s.tail = entry.terminal->screen_tail(kTailLines);
      break;
    case TabShell::Kind::joined_tmux:
      s.tmux = entry.shell.session;
      s.session = entry.shell.session;
      break;
    case TabShell::Kind::own_tmux:
      s.session = entry.shell.session;
      break;
  }
  return s;
}

TabSummary describe_command_run(const TerminalKey& key, const CommandRunEntry& entry) {
  TabSummary s;
  s.client_id = key.client_id;
  s.tab_id = key.tab_id;
  s.principal_kind = access::PrincipalKind::agent;
  s.principal_id = entry.principal_id;
  s.principal_name = entry.owner_name;
  s.opened_at = entry.run->started_at;
  s.command = entry.run->command;
  s.tail = entry.run->screen_tail(kTailLines);
  return s;
}

std::vector<TabSummary> fill_tmux_details(std::vector<TabSummary> list) {
  std::vector<std::string> names;
  for (const auto& s : list) {
    if (s.session && std::find(names.begin(), names.end(), *s.session) == names.end()) names.push_back(*s.session);
  }
  if (names.empty()) return list;
  const auto snaps = snapshot_tmux_sessions(names);
  for (auto& s : list) {
    if (!s.session) continue;
    s.attach = tmux_attach_command_line(*s.session);
    auto it = snaps.find(*s.session);
    if (it == snaps.end()) continue;
    s.busy = busy_command(it->second.command);
    const auto& lines = it->second.lines;
    s.tail.assign(lines.end() - static_cast<std::ptrdiff_t>(std::min(lines.size(), kTailLines)), lines.end());
  }
  return list;
}

std::vector<TabSummary> terminal_sessions(Hub& hub) {
  reap_finished_terminals(hub);
  std::vector<TabSummary> list;
  for (const auto& row : tab_rows(hub)) list.push_back(describe_terminal_tab(row.key, row.entry));
  for (const auto& row : run_rows(hub)) list.push_back(describe_command_run(row.key, row.entry));
  list = fill_tmux_details(std::move(list));
  for (auto& s : list) {
    if (auto name = access::client_display_name(hub, s.client_id)) s.principal_name = *name;
  }
  std::stable_sort(list.begin(), list.end(), [](const TabSummary& a, const TabSummary& b) {
    return std::tie(a.principal_name, a.principal_id, a.opened_at, a.tab_id) <
           std::tie(b.principal_name, b.principal_id, b.opened_at, b.tab_id);
  });
  return list;
}

std::vector<TabSummary> client_left_terminals(Hub& hub, std::string_view client_id) {
  reap_finished_terminals(hub);
  std::vector<TabSummary> list;
  for (const auto& row : tab_rows(hub)) {
    if (row.key.client_id == client_id && row.entry.attachment != Attachment::attached) {
      list.push_back(describe_terminal_tab(row.key, row.entry));
    }
  }
  list = fill_tmux_details(std::move(list));
  std::stable_sort(list.begin(), list.end(), [](const TabSummary& a, const TabSummary& b) {
    return std::tie(a.opened_at, a.tab_id) < std::tie(b.opened_at, b.tab_id);
  });
  return list;
}

std::vector<ActivityTerminal> terminal_activity(Hub& hub) {
  std::vector<ActivityTerminal> list;
  for (const auto& row : tab_rows(hub)) {
    list.push_back(ActivityTerminal{row.key.client_id, row.key.tab_id, row.entry.principal.kind, row.entry.principal.id,
                                    row.entry.owner_name, row.entry.terminal->opened_at(), row.entry.attachment,
                                    std::nullopt});
  }
  for (const auto& row : run_rows(hub)) {
    list.push_back(ActivityTerminal{row.key.client_id, row.key.tab_id, access::PrincipalKind::agent,
                                    row.entry.principal_id, row.entry.owner_name, row.entry.run->started_at,
                                    Attachment::attached, row.entry.run->command});
  }
  std::stable_sort(list.begin(), list.end(), [](const ActivityTerminal& a, const ActivityTerminal& b) {
    return std::tie(a.principal_name, a.opened_at, a.tab_id) < std::tie(b.principal_name, b.opened_at, b.tab_id);
  });
  return list;
}

json::Value write_tab_summary(const TabSummary& s) {
  json::Value v = json::Value::object();
  v["clientId"] = s.client_id;
  v["tabId"] = s.tab_id;
  v["principalKind"] = std::string(access::wire_name(s.principal_kind));
  v["principalId"] = s.principal_id;
  v["principalName"] = s.principal_name;
  v["openedAt"] = s.opened_at;
  v["cols"] = or_null(s.cols);
  v["rows"] = or_null(s.rows);
  v["command"] = or_null(s.command);
  v["attachment"] = std::string(wire_name(s.attachment));
  v["detachedAt"] = or_null(s.detached_at);
  v["busy"] = or_null(s.busy);
  v["tmux"] = or_null(s.tmux);
  v["session"] = or_null(s.session);
  v["attach"] = or_null(s.attach);
  json::Value tail = json::Value::array();
  for (const auto& line : s.tail) tail.push_back(line);
  v["tail"] = std::move(tail);
  return v;
}

json::Value write_tab_summaries(const std::vector<TabSummary>& list) {
  json::Value out = json::Value::array();
  for (const auto& s : list) out.push_back(write_tab_summary(s));
  return out;
}

json::Value write_activity_terminal(const ActivityTerminal& a) {
  json::Value v = json::Value::object();
  v["clientId"] = a.client_id;
  v["tabId"] = a.tab_id;
  v["principalKind"] = std::string(access::wire_name(a.principal_kind));
  v["principalId"] = a.principal_id;
  v["principalName"] = a.principal_name;
  v["openedAt"] = a.opened_at;
  v["attachment"] = std::string(wire_name(a.attachment));
  v["command"] = or_null(a.command);
  return v;
}

}  // namespace orvane::terminals
