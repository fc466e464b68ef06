// The pointer plugins of the running program: cursors found and watched in the plugins
// folders through the plugin library, a cursor renderer over the pointer library's painter
// (built-in kinds and loaded cursor plugins, 2D and shader), and live screen feeds behind
// the pointer from whatever feed starter the program hands in (feeds need a GPU device).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "native_surfaces/pointer_plugins.hpp"
#include "orvane/pointer/cursor_plugin.hpp"
#include "orvane/pointer/cursor_tiles.hpp"

namespace orvane::native_surfaces {

// Starts a live feed of a display's screen; none when it cannot start.
using ScreenFeedStarter = std::function<std::unique_ptr<ScreenFeed>(const std::string& source)>;

class RuntimePointerPlugins : public PointerPlugins {
 public:
  explicit RuntimePointerPlugins(ScreenFeedStarter feeds = {});
  std::vector<DiscoveredCursor> discover(const std::vector<PluginsRoot>& roots) override;
  std::unique_ptr<PluginFolderWatch> watch(const std::vector<PluginsRoot>& roots) override;
  std::unique_ptr<CursorTiles> tiles(std::string style, std::string color) override;
  bool feeds_supported() override;
  std::unique_ptr<ScreenFeed> start_feed(const std::string& source) override;

 private:
  ScreenFeedStarter feeds_;
};

// The cursors found, loaded in their order (each plugin folder read once, the first of equal
// references); those that fail are logged and left out.
std::vector<pointer::CursorPlugin> load_cursor_plugins(const std::vector<DiscoveredCursor>& cursors);
// The parameter values by cursor reference, as one object.
json::Value plugin_values_object(const std::map<std::string, json::Value>& values);

// The cursor set of the program's pointer configuration: the cursors of its plugins folder
// less the disabled plugins', loaded with their values. Empty without a folder or while the
// plugins slot is empty.
pointer::CursorTiles configured_cursor_set();

// A renderer over the pointer library's painter, for the program and for tests.
std::unique_ptr<CursorTiles> runtime_cursor_tiles(std::string style, std::string color);

}  // namespace orvane::native_surfaces
