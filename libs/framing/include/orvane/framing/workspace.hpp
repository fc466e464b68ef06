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
#include "orvane/plugin_api/runtime.hpp"
#include "orvane/plugin_api/shader.hpp"

namespace orvane::framing {

struct FrameContext;
struct GroundContext;
using plugin_api::FrameInput;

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

// Where a workspace finds the item a reference names (a manifest's provided frame or ground),
// or none.
using LayerSource = std::function<std::optional<plugin_api::ProvidedItem>(
    LayerKind kind, std::string_view reference)>;

// A frame or ground that a plugin provides, loaded into a workspace: a plugin instance with
// the framing budgets. A layer faults once at most: from then on it is broken, answers the
// fallback geometry and draws nothing.
class FramingPluginLayer {
 public:
  // Loads the item; none when it does not load (one warning line and one note).
  static std::unique_ptr<FramingPluginLayer> load(const plugin_api::ProvidedItem& item,
                                                  LayerKind kind, std::string_view reference,
                                                  std::shared_ptr<plugin_api::PluginNotes> notes);
  ~FramingPluginLayer();

  const std::vector<plugin_api::ParamSpec>& params() const { return params_; }
  bool animated() const { return animated_; }
  // Seconds of pointer history the layer reads; -1 when it takes no pointer input.
  double pointer_secs() const { return pointer_secs_; }
  bool broken() const { return broken_; }
  // The shader module of a shader layer (its uniforms and mesh); null for a 2D layer.
  const plugin_api::ShaderModule* shader_module() const { return program_ ? &*program_ : nullptr; }
  const std::string& plugin() const { return plugin_; }
  const std::string& provider() const { return provider_; }

  // Frames only: the geometry for the frame's values around content whose largest corner
  // radius is `radius` points.
  FrameGeometry geometry(const json::Value& values, double radius);
  void paint_frame(canvas::Canvas2d& canvas, const FrameContext& context, FramePass pass);
  void paint_ground(canvas::Canvas2d& canvas, const GroundContext& context);

  void note(std::string_view text);
  void fault(std::string_view place, std::string_view stage, const plugin_api::PluginError& error);

 private:
  FramingPluginLayer() = default;
  void draw(canvas::Canvas2d& canvas, json::Value scene, const FrameInput& values,
            const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures,
            FramePass pass, double box_x, double box_y);
  double layer_time(const std::optional<FrameMoment>& moment) const;
  // Puts the picture params' sizes and handles, the assets and the meshes into the scene;
  // answers the pictures found, one mask character per picture key ("1" found, "0" not) and
  // the path-and-version key of each found picture by param key.
  struct Completed {
    std::vector<canvas::Image> pictures;
    std::string mask;
    std::map<std::string, std::pair<std::string, canvas::Image>, std::less<>> by_key;
  };
  Completed complete_scene(
      json::Value& scene,
      const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures) const;
  void draw_program(canvas::Canvas2d& canvas, const json::Value& scene, const FrameInput& values,
                    const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures,
                    double box_x, double box_y);
  struct Gpu;

  std::string id_, plugin_, provider_;
  bool animated_ = false;
  double loop_secs_ = 0, still_at_ = 0, pointer_secs_ = -1;
  bool broken_ = false;
  bool said_no_gpu_ = false;
  std::unique_ptr<plugin_api::PluginInstance> instance_;
  std::vector<plugin_api::ParamSpec> params_;
  std::vector<std::string> picture_keys_;
  json::Value asset_refs_ = json::Value::object();
  json::Value mesh_refs_ = json::Value::object();
  std::map<std::string, std::pair<std::string, json::Value>, std::less<>> answered_;
  std::shared_ptr<plugin_api::PluginNotes> notes_;
  // Shader layers only.
  std::optional<plugin_api::ShaderModule> program_;
  std::vector<plugin_api::PluginAsset> assets_;
  std::vector<float> uniform_values_;
  bool compiled_ = false;
  std::vector<std::pair<std::string, canvas::Image>> baked_;  // at most 4, oldest first
  std::unique_ptr<Gpu> gpu_;
};

// The params object a plugin is given for `values` against its declarations.
json::Value resolve_layer_params(const json::Value& values,
                                 const std::vector<plugin_api::ParamSpec>& declarations);
// The scene's "pointer" entry for a layer whose box is at (box_x, box_y); none when `span` is
// below 0.
std::optional<json::Value> pointer_input(const std::optional<FrameMoment>& moment, double span,
                                         double box_x, double box_y);

class FramingWorkspace {
 public:
  static std::unique_ptr<FramingWorkspace> with_source(LayerSource source);
  explicit FramingWorkspace(LayerSource source);
  FramingWorkspace(const FramingWorkspace&) = delete;
  FramingWorkspace& operator=(const FramingWorkspace&) = delete;

  FramingPluginLayer* frame_layer(std::string_view reference);
  FramingPluginLayer* ground_layer(std::string_view reference);
  plugin_api::PluginNotes& notes() { return *notes_; }

 private:
  FramingPluginLayer* layer(LayerKind kind, std::string_view reference);
  LayerSource source_;
  std::map<std::string, std::unique_ptr<FramingPluginLayer>, std::less<>> frames_, grounds_;
  std::shared_ptr<plugin_api::PluginNotes> notes_;
};

// A workspace that finds no plugin: only built-in frames and grounds take part.
std::unique_ptr<FramingWorkspace> new_framing_workspace();

}  // namespace orvane::framing
