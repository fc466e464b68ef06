// Settings of the shell's plugins: one JSON value per plugin name. Only the self-update
// plugin has an entry: its feed address template and the key that verifies updates.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/update_feed.hpp"

namespace orvane::config {

using PluginSettings = std::map<std::string, nlohmann::ordered_json>;

// {"updater": {"endpoints": [template], "pubkey": key}}, "endpoints" first ([] when the build
// names no feed).
PluginSettings default_plugin_settings();

// The settings of one plugin, or null when it has none.
const nlohmann::ordered_json* plugin_config(const PluginSettings& settings,
                                            std::string_view plugin);

}  // namespace orvane::config
