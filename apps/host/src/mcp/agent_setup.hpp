// Setting agent applications up to reach the agent endpoint: the nine applications whose
// configuration files can hold the server entry "orvane" (which starts the command-line
// companion's stdio bridge), their status for the Settings page, adding and removing the
// entry, and the MCP connection file that names this run's endpoint. Nothing here touches
// the Hub: every call reads the files and the environment afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::mcp {

namespace fs = std::filesystem;

enum class ConfigFormat { json, toml };
enum class EntryShape { plain, stdio, custom_source, local, toml_table };
enum class ConfigBase { home, config };  // the home folder, or the user's configuration folder
enum class Detection { bundle, folder, program };

struct AgentTarget {
  std::string_view id;
  std::string_view label;
  ConfigFormat format;
  std::string_view key;  // JSON: the root member holding the servers
  EntryShape shape;
  ConfigBase base;
  std::vector<std::string_view> path;  // components under the base folder
  Detection detection;
  std::string_view detect_name;               // bundle or program name
  std::vector<std::string_view> detect_path;  // folder components under the config base
};

// The nine targets in the order of every list.
std::span<const AgentTarget> agent_targets();
const AgentTarget* find_agent_target(std::string_view id);
std::optional<fs::path> agent_config_path(const AgentTarget& target);

// <base>/mcp/connection.json.
fs::path mcp_connection_file_path(const fs::path& base);
// The "url" of the connection file; none on any failure.
std::optional<std::string> read_connection_url(const fs::path& path);

// The companion's executable beside the running one, or none.
std::optional<fs::path> find_cli_sidecar();
// The same search in a given folder: a regular executable file only.
std::optional<fs::path> find_cli_sidecar_in(const fs::path& dir);
// That path as text, else "orvane".
std::string agent_bridge_command();
// Whether a program of exactly that name is on PATH or in the usual per-user folders.
bool find_agent_cli(std::string_view name);
// The text written whole to "<name>.orvane-tmp" beside the path and renamed over it.
Status write_config_file(const fs::path& path, std::string_view text);

// {id, label, installed, installable, detected, url, configPath, manualConfig}.
json::Value agent_target_status(const AgentTarget& target, const std::string& url,
                                const std::string& command);
json::Value list_agent_targets(const fs::path& connection);
Result<json::Value> install_agent_config(const fs::path& connection, std::string_view id);
Result<json::Value> uninstall_agent_config(const fs::path& connection, std::string_view id);

}  // namespace orvane::mcp
