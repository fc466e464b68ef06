// Pointer plugins in memory, for tests: the cursors "found" are set by the test, every
// renderer paints a plain square (opaque, in a colour of its style) and records what it was
// asked, folder watches answer what the test queues, feeds hand out numbered frames.
#pragma once

#include <atomic>
#include <future>
#include <optional>
#include <mutex>
#include <set>

#include "native_surfaces/pointer_plugins.hpp"

namespace orvane::native_surfaces {

class MemoryPointerPlugins : public PointerPlugins,
                             public std::enable_shared_from_this<MemoryPointerPlugins> {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<DiscoveredCursor> found;
    std::set<std::string> wants_backdrop;  // references whose cursor asks for a backdrop
    std::optional<std::vector<DiscoveredCursor>> next_poll;
    bool feeds = false;       // whether feeds can be had
    bool feed_fails = false;  // whether a start gives none
    std::vector<std::string> feed_starts;
    std::atomic<std::uint64_t> feed_frame{1};  // id of the frame every feed shows
    std::atomic<int> discovers{0};             // scans of at least one folder
    std::atomic<int> paints{0};
    std::atomic<int> feeds_alive{0};
    std::string last_style, last_color;
    std::map<std::string, json::Value> last_values;
    std::vector<std::string> loaded;
    bool last_paint_had_backdrop = false;
    // While set, a discovery waits until it is released (a slow plugin folder).
    std::optional<std::shared_future<void>> hold_discovery;
    std::atomic<int> discoveries_ended{0};
  };

  std::vector<DiscoveredCursor> discover(const std::vector<PluginsRoot>& roots) override;
  std::unique_ptr<PluginFolderWatch> watch(const std::vector<PluginsRoot>& roots) override;
  std::unique_ptr<CursorTiles> tiles(std::string style, std::string color) override;
  bool feeds_supported() override;
  std::unique_ptr<ScreenFeed> start_feed(const std::string& source) override;

  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// The colour every memory renderer paints a style in (BGRA, opaque).
std::array<std::uint8_t, 4> memory_style_color(std::string_view style);

}  // namespace orvane::native_surfaces
