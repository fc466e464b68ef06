// Settings of the shell's plugins: one JSON value per plugin name. Only the self-update
// plugin has an entry: its feed address template and the key that verifies updates.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::config {

// The update feed: "{{target}}" stands for the platform name ("linux" here).
inline constexpr std::string_view kUpdateEndpointTemplate =
    "https://releases.orvane.app/latest-{{target}}.json";
// The public key that every downloaded update must be signed with: the Base64 of the
// signing tool's public key file (152 characters, letters and digits).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEE5Q0YxMkJDQUE1NzFGODYKUldTR0gxZXF2QkxQ"
    "cWJoRU1sUG9GV0gvQmc5dXZyaGp6by9TZ1l6RE9QZ0w0Q1Uzc2RYaEVkd3UK";

using PluginSettings = std::map<std::string, nlohmann::ordered_json>;

// {"updater": {"endpoints": [template], "pubkey": key}}, "endpoints" first.
PluginSettings default_plugin_settings();

// The settings of one plugin, or null when it has none.
const nlohmann::ordered_json* plugin_config(const PluginSettings& settings,
                                            std::string_view plugin);

}  // namespace orvane::config
