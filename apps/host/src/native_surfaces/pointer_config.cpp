#include "native_surfaces/pointer_config.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "native_surfaces/pointer_surface.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::native_surfaces {
namespace {

struct PointerConfigHeld {
  std::mutex mu;
  PointerConfigSnapshot value;
};

PointerConfigHeld& pointer_config_held() {
  static PointerConfigHeld held;
  return held;
}

}  // namespace

std::map<std::string, json::Value> parse_plugin_values(std::string_view text) {
  std::map<std::string, json::Value> out;
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) out.emplace(it.key(), it.value());
  return out;
}

std::vector<std::string> parse_disabled_plugins(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

void init_pointer_config(std::optional<PluginsRoot> plugins_root, std::string values_text,
                         std::string_view disabled_text) {
  auto& held = pointer_config_held();
  std::lock_guard lock(held.mu);
  held.value.plugins_root = std::move(plugins_root);
  held.value.values_text = std::move(values_text);
  held.value.disabled = parse_disabled_plugins(disabled_text);
}

void pointer_config_set_values(std::string_view text) {
  auto& held = pointer_config_held();
  std::lock_guard lock(held.mu);
  held.value.values_text = std::string(text);
}

void pointer_config_set_disabled(std::string_view text) {
  auto list = parse_disabled_plugins(text);
  auto& held = pointer_config_held();
  std::lock_guard lock(held.mu);
  held.value.disabled = std::move(list);
}

PointerConfigSnapshot pointer_config() {
  auto& held = pointer_config_held();
  std::lock_guard lock(held.mu);
  return held.value;
}

Status apply_plugin_values(hub::Hub& hub, std::string_view values) {
  // The plugins' settings are a few values each; a page cannot store megabytes of them.
  if (values.size() > kPluginValuesLimit) {
    return fail(ErrorKind::invalid_input, "the plugins' settings take at most 256 KiB");
  }
  ORVANE_TRY(hub.settings().set_plugin_values(values));
  pointer_config_set_values(values);
  if (auto surface = installed_pointer_surface()) surface->set_values(parse_plugin_values(values));
  return {};
}

Status apply_disabled_plugins(hub::Hub& hub, std::string_view ids) {
  ORVANE_TRY(hub.settings().set_plugins_disabled(ids));
  pointer_config_set_disabled(ids);
  if (auto surface = installed_pointer_surface())
    surface->set_disabled(parse_disabled_plugins(ids));
  return {};
}

}  // namespace orvane::native_surfaces
