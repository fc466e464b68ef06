#include "config/plugin_settings.hpp"

namespace orvane::config {

PluginSettings default_plugin_settings() {
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = update_endpoints();
  updater["pubkey"] = std::string(kUpdatePublicKey);
  PluginSettings settings;
  settings.insert_or_assign("updater", std::move(updater));
  return settings;
}

const nlohmann::ordered_json* plugin_config(const PluginSettings& settings,
                                            std::string_view plugin) {
  auto it = settings.find(std::string(plugin));
  return it == settings.end() ? nullptr : &it->second;
}

}  // namespace orvane::config
