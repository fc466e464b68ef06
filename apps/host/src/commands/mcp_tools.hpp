// The on/off switches of the agent endpoint's tools as the Settings page shows them: the
// fixed groups of tools, each tool with its title, summary and whether it is enabled.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "orvane/json/value.hpp"

namespace orvane::commands {

struct McpToolGroup {
  std::string_view key;
  std::string_view label;
  std::string_view description;
  std::string_view experiment;  // shown only while this experiment is on; empty: always
  std::span<const std::string_view> tools;
};

// The groups in the order the page shows them.
std::span<const McpToolGroup> mcp_tool_groups();
// The title of the tool's switch on the page ("Run command"); none for an unknown tool.
std::optional<std::string_view> mcp_tool_title(std::string_view name);
// The group with exactly this key, or null.
const McpToolGroup* find_mcp_tool_group(std::string_view key);

// {"groups": [{"key", "label", "description", "enabled", "tools": [{"name", "title",
// "summary", "enabled"}]}]}: the groups whose experiment is on (or that have none); a tool is
// enabled when it is not in `disabled`, a group when one of its tools is.
json::Value mcp_tools_view(const std::set<std::string>& disabled,
                           const std::set<std::string>& experiments);

}  // namespace orvane::commands
