// The pointer render thread: one thread ("pointer-surface") paints the drawing pointer of
// every display for the pointer surface. It waits on its channel at most 4 ms, drains what is
// queued, then runs one pass: it publishes which displays want a live feed behind the
// pointer, steps each display's feed (started only once the surface has taken that
// display's window out of capture; a failed start holds every start back for 5 s; a feed
// outlives the wish by 3 s), reloads the plugin cursors when their folders change, and
// repaints each display whose pointer changed, never while its last sprite is on its way.
// It never touches a window: sprites and erasures go to the event loop as jobs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "native_surfaces/grid_render.hpp"
#include "native_surfaces/pointer_plugins.hpp"
#include "orvane/canvas/canvas2d.hpp"

namespace orvane::native_surfaces {

namespace pointer_message {
struct Displays {
  std::map<std::string, DisplayPlacement> placements;
};
struct Mouse {
  std::string source;
  std::optional<MousePayload> payload;  // none: the pointer is not on this display
};
struct Pointer {
  std::string style;
};
struct Color {
  std::string color;
};
struct Values {
  std::map<std::string, json::Value> values;
};
struct Disabled {
  std::vector<std::string> ids;
};
struct Stop {};
}  // namespace pointer_message

using PointerMessage =
    std::variant<pointer_message::Displays, pointer_message::Mouse, pointer_message::Pointer,
                 pointer_message::Color, pointer_message::Values, pointer_message::Disabled,
                 pointer_message::Stop>;
using PointerChannel = std::shared_ptr<base::Queue<PointerMessage>>;

// The hand-shake between the render thread's feeds and the windows' capture exclusion:
// `backdrop` the displays whose cursor wants a feed (written by the thread), `excluded` those
// of them whose window has been taken out of capture (written by the surface). Each has its
// own lock; nobody holds both.
struct PointerFeedSets {
  std::mutex backdrop_mu;
  std::set<std::string> backdrop;
  std::mutex excluded_mu;
  std::set<std::string> excluded;
  std::set<std::string> backdrop_copy();
  bool is_excluded(const std::string& source);
};

struct PointerFrameJob {
  std::string source;
  LayerFrame frame;
  InFlight in_flight;
};

// What the thread hands to the event loop; each answers false when it could not be posted.
struct PointerPosts {
  std::function<bool(PointerFrameJob)> present;
  std::function<bool(const std::string& source)> erase;
  std::function<bool()> capture_exclusion;
};

struct PointerRenderInputs {
  std::shared_ptr<PointerPlugins> plugins;
  std::optional<PluginsRoot> root;
  std::string values_text;
  std::vector<std::string> disabled;
  std::string style;
  std::string color;
};

class PointerRenderer {
 public:
  enum class FeedState { none, running, stopping };
  struct Display {
    DisplayPlacement placement;
    double logical_w = 0, logical_h = 0;
    std::optional<std::pair<double, double>> pointer;
    PointerHistory history;
    std::optional<canvas::Canvas2d> canvas;
    std::unique_ptr<ScreenFeed> feed;
    FeedState feed_state = FeedState::none;
    double stopping_since = 0;
    std::uint64_t last_feed_frame = 0;
    InFlight in_flight = std::make_shared<std::atomic<bool>>(false);
    bool dirty = false;
    bool shown = false;
  };

  PointerRenderer(PointerRenderInputs inputs, std::shared_ptr<PointerFeedSets> sets,
                  PointerPosts posts);
  // Handles one message at time t (seconds); false for Stop.
  bool handle(PointerMessage message, double t);
  void pass(double t);
  const Display* display(const std::string& source) const;
  std::size_t loaded_cursors() const { return loaded_; }

 private:
  void step_feed(const std::string& source, Display& d, bool wants, double t);
  void paint(const std::string& source, Display& d, double t);
  void repaint_all();

  PointerRenderInputs in_;
  std::shared_ptr<PointerFeedSets> sets_;
  PointerPosts posts_;
  std::unique_ptr<CursorTiles> tiles_;
  std::unique_ptr<PluginFolderWatch> watch_;
  std::size_t loaded_ = 0;
  std::map<std::string, Display> displays_;
  std::optional<double> start_gate_;
};

// The thread's loop: 4 ms waits, a drained burst, one pass; ends on Stop or a closed channel.
void run_pointer_render_loop(const PointerChannel& channel, PointerRenderer& renderer);

// A feed start that failed holds every start back this long; a feed outlives the wish this
// long (seconds).
inline constexpr double kFeedStartGate = 5.0;
inline constexpr double kFeedLinger = 3.0;

}  // namespace orvane::native_surfaces
