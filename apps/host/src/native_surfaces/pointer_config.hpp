// The process-wide pointer configuration every pointer renderer copies: the plugin
// parameter values and the disabled plugin ids, set at start-up from the settings and by the
// pages.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "native_surfaces/pointer_plugins.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::native_surfaces {

struct PointerConfigSnapshot {
  std::optional<PluginsRoot> plugins_root;  // none while there is no plugins folder
  std::string values_text;  // exactly as last stored
  std::vector<std::string> disabled;
};

// A map from string to JSON value; empty when the text is not a JSON object.
std::map<std::string, json::Value> parse_plugin_values(std::string_view text);
// A list of strings; empty when the text is not a JSON array of strings.
std::vector<std::string> parse_disabled_plugins(std::string_view text);

void init_pointer_config(std::optional<PluginsRoot> plugins_root, std::string values_text,
                         std::string_view disabled_text);
void pointer_config_set_values(std::string_view text);
void pointer_config_set_disabled(std::string_view text);
PointerConfigSnapshot pointer_config();

// The bodies of the two page commands: stored as settings first; nothing else changes when
// that fails. A running pointer surface gets the parsed values or ids.
// The most bytes of the plugins' settings text; more is refused with its reason.
inline constexpr std::size_t kPluginValuesLimit = 256 * 1024;
Status apply_plugin_values(hub::Hub& hub, std::string_view values);
Status apply_disabled_plugins(hub::Hub& hub, std::string_view ids);

}  // namespace orvane::native_surfaces
