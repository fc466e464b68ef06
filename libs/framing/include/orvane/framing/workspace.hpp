// The framing workspace: where the layout and the painters find the frames and grounds that
// plugins provide. A workspace resolves each reference at most once and keeps the layer (or
// the fact that there is none) for its life; it stays on the thread that made it.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/json/value.hpp"
#include "orvane/plugin_api/notes.hpp"
#include "orvane/plugin_api/params.hpp"

namespace orvane::framing {

struct FrameContext;
struct GroundContext;

// The moment a framing is painted for: a time in seconds and the pointer object, when known.
struct FrameMoment {
  std::optional<double> t;
  json::Value pointer;  // null when there is none
};

// A frame layer's geometry, in points: insets top, right, bottom, left; inner corner radii
// ("corners") and outer radii, top-left, top-right, bottom-right, bottom-left.
struct FrameGeometry {
  std::array<double, 4> insets{0, 0, 0, 0};
  std::array<double, 4> corners{0, 0, 0, 0};
  std::array<double, 4> outer{0, 0, 0, 0};
};

enum class LayerKind : uint8_t { frames = 0, grounds = 1 };
enum class FramePass : uint8_t { draw, draw_front };

// A frame or ground that a plugin provides, loaded into a workspace.
class FramingPluginLayer {
 public:
  virtual ~FramingPluginLayer() = default;
  // The declared params, in declaration order.
  virtual const std::vector<plugin_api::ParamSpec>& params() const = 0;
  virtual bool animated() const = 0;
  // Seconds of pointer history the layer reads; -1 when it takes no pointer input.
  virtual double pointer_secs() const = 0;
  // Frames only: the geometry for the frame's values around content whose largest corner
  // radius is `radius` points.
  virtual FrameGeometry geometry(const json::Value& values, double radius) = 0;
  virtual void paint_frame(canvas::Canvas2d& canvas, const FrameContext& context,
                           FramePass pass) = 0;
  virtual void paint_ground(canvas::Canvas2d& canvas, const GroundContext& context) = 0;
};

// Loads the layer a reference names, or answers none. Called at most once per reference and
// kind by a workspace.
using LayerLoader = std::function<std::unique_ptr<FramingPluginLayer>(
    LayerKind kind, std::string_view reference, plugin_api::PluginNotes& notes)>;

class FramingWorkspace {
 public:
  explicit FramingWorkspace(LayerLoader loader);
  FramingWorkspace(const FramingWorkspace&) = delete;
  FramingWorkspace& operator=(const FramingWorkspace&) = delete;

  FramingPluginLayer* frame_layer(std::string_view reference);
  FramingPluginLayer* ground_layer(std::string_view reference);
  plugin_api::PluginNotes& notes() { return *notes_; }

 private:
  FramingPluginLayer* layer(LayerKind kind, std::string_view reference);
  LayerLoader loader_;
  std::map<std::string, std::unique_ptr<FramingPluginLayer>, std::less<>> frames_, grounds_;
  std::shared_ptr<plugin_api::PluginNotes> notes_;
};

// A workspace that finds no plugin: only built-in frames and grounds take part.
std::unique_ptr<FramingWorkspace> new_framing_workspace();

}  // namespace orvane::framing
