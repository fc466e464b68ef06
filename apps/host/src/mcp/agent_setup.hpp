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
// An installed application is found by its desktop entry, a folder of its own, or a
// program on PATH.
enum class Detection { desktop_entry, folder, program };

struct AgentTarget {
  std::string_view id;
  std::string_view label;
  ConfigFormat format;
  std::string_view key;  // JSON: the root member holding the servers
  EntryShape shape;
  ConfigBase base;
  std::vector<std::string_view> path;  // components under the base folder
  Detection detection;
  std::string_view detect_name;               // the application's name, or a program name
  std::vector<std::string_view> detect_path;  // folder components under the config base
  // Desktop file ids (without ".desktop") the application installs under.
  std::vector<std::string_view> desktop_ids = {};
};

// Whether a desktop entry of the application is installed for this user or the system: a
// file "<id>.desktop" for one of the ids, or an entry whose Name is `name`, in the
// "applications" folder of XDG_DATA_HOME (default ~/.local/share) or of an XDG_DATA_DIRS
// folder (default /usr/local/share:/usr/share).
bool desktop_entry_installed(std::span<const std::string_view> ids, std::string_view name);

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
// The text written whole through a temporary of its own beside the file (beside a
// link's final target: the link stays) and renamed over it, keeping the file's mode.
Status write_config_file(const fs::path& path, std::string_view text);

// {id, label, installed, installable, detected, url, configPath, manualConfig}.
json::Value agent_target_status(const AgentTarget& target, const std::string& url,
                                const std::string& command);
json::Value list_agent_targets(const fs::path& connection);
Result<json::Value> install_agent_config(const fs::path& connection, std::string_view id);
Result<json::Value> uninstall_agent_config(const fs::path& connection, std::string_view id);

}  // namespace orvane::mcp
