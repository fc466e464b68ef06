// The cursors that plugins in the plugins folders provide, found and watched through the
// plugin library's manifest reading: what the pointer plugins' discovery and folder watch
// answer.
#pragma once

#include <memory>
#include <vector>

#include "native_surfaces/pointer_plugins.hpp"

namespace orvane::native_surfaces {

// Every cursor of every plugin folder below the roots, in the order the folders list.
std::vector<DiscoveredCursor> discover_plugin_cursors(const std::vector<PluginsRoot>& roots);
// A watch over the roots' trees that answers the cursors found again after a change.
std::unique_ptr<PluginFolderWatch> watch_plugin_folders(const std::vector<PluginsRoot>& roots);

}  // namespace orvane::native_surfaces
