#include "terminals/commands.hpp"

#include <nlohmann/json.hpp>

#include "access/terminal.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "terminals/records.hpp"
#include "terminals/registry.hpp"
#include "terminals/tmux.hpp"

namespace orvane::terminals {
namespace {

using commands::Answer;
using commands::Args;

Hub& hub_of(const Args& a) { return a.shared<Hub>("hub"); }

TerminalKey key_of(const Args& a) { return TerminalKey{a.get<std::string>("clientId"), a.get<std::string>("tabId")}; }

Status open_session_window(Hub& hub, std::string_view session, const std::optional<std::string>& app) {
  const auto list = terminal_sessions(hub);
  if (std::none_of(list.begin(), list.end(), [&](const TabSummary& s) { return s.session == std::string(session); })) {
    return fail(ErrorKind::not_found, "that session is no longer running");
  }
  return open_join_window(std::string(session), app);
}

}  // namespace

void install_terminal_commands(commands::Bodies& b) {
  b.sync("keep_terminal", [](const Args& a) -> Answer { return json::Value(keep_terminal(hub_of(a), key_of(a))); });
  b.sync("kill_terminal", [](const Args& a) -> Answer {
    kill_terminal(hub_of(a), key_of(a));
    return json::Value(nullptr);
  });
  b.sync("kill_terminal_session",
         [](const Args& a) -> Answer { return json::Value(kill_terminal_session(hub_of(a), key_of(a))); });
  b.sync("kill_terminals_for_principal", [](const Args& a) -> Answer {
    auto st = handle_kill_terminals_for_principal(hub_of(a), a.get<std::string>("kind"), a.get<std::string>("id"));
    if (!st.ok()) return st.error();
    return json::Value(nullptr);
  });
}

void wire_terminal_slots() {
  access::slots::terminal_sessions.fill([](Hub& hub) { return write_tab_summaries(terminal_sessions(hub)); });
  access::slots::tmux_available.fill([] { return tmux_available(); });
  access::slots::reset_tmux_probe.fill([] { reset_tmux_probe(); });
  access::slots::close_all_terminals.fill([](Hub& hub) { close_all_terminals(hub); });
  access::slots::open_terminal_window.fill(&open_session_window);
  access::slots::kill_client_terminals.fill([](Hub& hub, std::string_view client_id) { kill_client_terminals(hub, client_id); });
}

}  // namespace orvane::terminals
