// Cursor plugins: a plugin's "/provides/cursors" entries loaded into cursors that draw the
// pointer in place of a built-in kind, either with a 2D script ("draw") or with a WGSL shader
// rendered on the GPU into a picture of the cursor's box. Here: loading one cursor and a
// cursor set, the scene a cursor's script sees with its box (declared, or answered by
// "bounds" within 4096 pixels of the hotspot), the heading of cursors that turn with the
// motion, and drawing one frame. A cursor that faults stops and draws nothing from then on.
//
// A cursor belongs to the one thread that draws it; nothing here locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/json/value.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/notes.hpp"
#include "orvane/plugin_api/runtime.hpp"
#include "orvane/plugin_api/shader.hpp"
#include "orvane/pointer/pointer_kinds.hpp"
#include "orvane/pointer/press_marks.hpp"

namespace orvane::plugin_api {
class ShaderPipeline;
class OwnedTexture;
class FeedTexture;
}  // namespace orvane::plugin_api

namespace orvane::pointer {

using plugin_api::CursorEntry;

inline constexpr char kCursorSetLog[] = "orvane_pointer::plugins";
inline constexpr char kCursorLog[] = "orvane_pointer::plugin";

// The farthest a cursor's box may reach from its hotspot, in pixels.
inline constexpr double kMaxCursorReach = 4096;
// The largest shader picture side this program asks a device for; a larger one fails the frame.
inline constexpr std::uint32_t kMaxShaderPictureSide = 4096;

inline constexpr char kNoGpuForCursor[] = "this computer has no GPU device for a shader cursor";
inline constexpr char kShaderNotCompiledAgain[] =
    "the shader did not compile on this device, and is not compiled again";
inline constexpr char kShaderPixelsNoImage[] = "the shader's pixels did not become an image";
inline constexpr char kWebgpuWithoutShader[] =
    "the plugin declares backend \"webgpu\" and exports no shader";
inline constexpr char kShaderWithoutWebgpu[] =
    "the plugin exports shader without declaring backend \"webgpu\"";
inline constexpr char kBoundsNotABox[] =
    "bounds() gave something that is not a box { x, y, w, h } with w and h above zero, so the "
    "declared bounds are drawn instead";
inline constexpr char kBoundsTooFar[] =
    "bounds() gave a box more than 4096 pixels from the hotspot, so the declared bounds are "
    "drawn instead";

// A box relative to the hotspot in the cursor's own frame, target pixels.
struct CursorBox {
  double left = 0, top = 0, w = 0, h = 0;
  bool operator==(const CursorBox&) const = default;
};

class CursorPlugin {
 public:
  enum class Kind { draw2d, shader };

  // What a shader cursor keeps on the GPU; made on its first frame.
  struct ShaderState {
    plugin_api::ShaderModule module;
    std::vector<float> uniforms;  // zero at load; keeps the last packed values
    std::vector<std::unique_ptr<plugin_api::OwnedTexture>> textures;  // one per binding
    std::unique_ptr<plugin_api::ShaderPipeline> pipeline;
    std::unique_ptr<plugin_api::FeedTexture> backdrop;  // the frame's backdrop, uploaded
    std::uint64_t backdrop_id = 0;
    ShaderState();
    ~ShaderState();
    ShaderState(ShaderState&&) noexcept;
    ShaderState& operator=(ShaderState&&) noexcept;
  };

  struct SceneCache {
    double at_secs = 0;
    Point2 origin;
    double unit = 0;
    Point2 scale;
    std::string colour;
    json::Value scene;
    CursorBox box;
  };

  CursorPlugin(Kind kind, CursorEntry entry, std::unique_ptr<plugin_api::PluginInstance> instance);
  ~CursorPlugin();
  CursorPlugin(CursorPlugin&&) noexcept;
  CursorPlugin& operator=(CursorPlugin&&) noexcept;

  const std::string& key() const { return entry.manifest.key; }
  bool stopped() const { return fault.has_value(); }
  // A note that does not stop the cursor.
  void note(const std::string& text);
  // Files the fault and stops the cursor.
  void stop(const std::string& what, const std::string& stage, plugin_api::PluginError error);

  Kind kind;
  std::optional<ShaderState> shader;
  CursorEntry entry;
  json::Value values = json::Value::object();
  plugin_api::PluginNotes notes;
  std::unique_ptr<plugin_api::PluginInstance> instance;
  std::optional<SceneCache> scene_cache;
  std::optional<plugin_api::PluginError> fault;
  bool shader_tried = false;
  bool bounds_noted = false;
};

// One cursor, or the text of why it did not load.
std::variant<CursorPlugin, std::string> load_pointer_plugin(CursorEntry entry);
// The entries in order, the first of each key; those that fail are logged, filed as a load
// fault among the cursor's notes, and left out.
std::vector<CursorPlugin> load_pointer_plugins(std::vector<CursorEntry> entries);
// What the cursor `key` noted and how it failed in this process, by every renderer that
// loaded it (the live pointer, its pictures, exports), repeats counted; a load from changed
// script files starts the list afresh.
std::vector<plugin_api::PluginNote> cursor_notes(std::string_view key);
// (plugin id, label) under which a cursor's notes are filed.
std::pair<std::string, std::string> cursor_note_names(std::string_view key);

// The cursors as the style text sees them.
std::vector<CursorKey> cursor_keys(const std::vector<CursorPlugin>& cursors);

Articulation plugin_articulation(const CursorPlugin& plugin);
double plugin_mark_clearance(const CursorPlugin& plugin);

// The direction of motion, smoothed over the last 0.4 s; 0 without motion faster than
// 260 points a second.
double heading_angle(const PointerHistory& history, double at_secs, double unit, Point2 scale);
// The box a "bounds" answer gives, with the note to raise when it was not usable.
std::pair<CursorBox, std::optional<std::string>> check_bounds_answer(const CursorEntry& entry,
                                                                     double unit,
                                                                     const json::Value& answer);
// The scene and box of a frame (cached per cursor), or the error of the "bounds" ask.
std::variant<std::pair<json::Value, CursorBox>, plugin_api::PluginError> prepare_cursor_scene(
    CursorPlugin& cursor, const PointerFrame& frame, const std::string& colour, double angle);
// The box and angle of the cursor as it would be drawn; none when it is stopped or its
// "bounds" ask failed (which stops it).
std::optional<std::pair<CursorBox, double>> cursor_box(CursorPlugin& cursor,
                                                       const PointerHistory& history, Point2 origin,
                                                       double at_secs, double unit,
                                                       const std::string& colour);
// One frame of the cursor onto the canvas; a failure stops the cursor and leaves the canvas
// without the frame's picture.
void draw_pointer_with_plugin(CursorPlugin& cursor, canvas::Canvas2d& canvas,
                              const PointerFrame& frame);

}  // namespace orvane::pointer
