// The terminal records of the front end: one TabSummary per open tab or running one-shot
// command (the Settings page's list and a client's tabs left running), and one
// ActivityTerminal per tab or run in the activity list. Absent values are written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "terminals/registry.hpp"

namespace orvane::terminals {

struct TabSummary {
  std::string client_id;
  std::string tab_id;
  access::PrincipalKind principal_kind = access::PrincipalKind::device;
  std::string principal_id;
  std::string principal_name;
  std::int64_t opened_at = 0;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  std::optional<std::string> command;
  Attachment attachment = Attachment::attached;
  std::optional<std::int64_t> detached_at;
  std::optional<std::string> busy;
  std::optional<std::string> tmux;
  std::optional<std::string> session;
  std::optional<std::string> attach;
  std::vector<std::string> tail;
};

struct ActivityTerminal {
  std::string client_id;
  std::string tab_id;
  access::PrincipalKind principal_kind = access::PrincipalKind::device;
  std::string principal_id;
  std::string principal_name;
  std::int64_t opened_at = 0;
  Attachment attachment = Attachment::attached;
  std::optional<std::string> command;
};

TabSummary describe_terminal_tab(const TerminalKey& key, const TerminalEntry& entry);
TabSummary describe_command_run(const TerminalKey& key, const CommandRunEntry& entry);
std::vector<TabSummary> fill_tmux_details(std::vector<TabSummary> list);
std::vector<TabSummary> terminal_sessions(Hub& hub);
std::vector<TabSummary> client_left_terminals(Hub& hub, std::string_view client_id);
std::vector<ActivityTerminal> terminal_activity(Hub& hub);

json::Value write_tab_summary(const TabSummary& s);
json::Value write_activity_terminal(const ActivityTerminal& a);
json::Value write_tab_summaries(const std::vector<TabSummary>& list);

}  // namespace orvane::terminals
