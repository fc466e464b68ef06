#include "app/framing_wiring.hpp"

#include <nlohmann/json.hpp>

#include "captures/listing.hpp"
#include "orvane/framing/tree.hpp"

namespace orvane::app {

std::vector<std::string> framing_spec_plugins(const json::Value& spec) {
  const framing::FramingTree tree = framing::read_framing_tree(spec);
  std::vector<std::string> plugins;
  for (std::string_view id : framing::framing_plugin_ids(tree)) {
    const std::string_view plugin = framing::reference_plugin(id);
    if (!plugin.empty()) plugins.emplace_back(plugin);
  }
  return plugins;
}

void install_framing_wiring() {
  captures::slots::framing_plugin_ids.fill(&framing_spec_plugins);
}

}  // namespace orvane::app
