// Running plugins: one plugin module in a sandboxed script context of its own, on a thread of
// its own, under fixed budgets (wall clock, interrupt ticks, replayed ops, memory, stack).
// A plugin draws through the op buffer onto a lent Canvas2d and answers asks with JSON.
//
// Calls are made from one owning thread at a time and are carried to the instance's thread;
// no call waits past the instance's time budget plus one second. An instance whose script is
// stuck where it cannot be interrupted is abandoned: that call and every later one fail with
// the same error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include "orvane/canvas/canvas2d.hpp"

#include "orvane/json/value.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/notes.hpp"

namespace orvane::plugin_api {

struct PluginLimits {
  std::uint64_t op_limit = 24000;
  std::uint64_t time_ms = 250;
  std::uint64_t memory_limit = 67108864;
  std::uint64_t stack_limit = 1048576;
  std::uint32_t tick_limit = 24;
};

inline constexpr std::uint32_t kFrameImageBase = 1048576;
// The period at which running scripts are asked to check their budgets (one tick each).
inline constexpr int kTickMilliseconds = 10;

struct PluginSpec {
  std::string source;
  std::string file;
  SourceMap sources;
  std::map<std::uint32_t, canvas::Image> images;
  PluginLimits limits;
};

// The images of a plugin's decoded image assets, each at handle 1 plus its index among all
// the plugin's assets (meshes counted too).
std::map<std::uint32_t, canvas::Image> asset_images(const std::vector<PluginAsset>& assets);
// A spec for one provided item with the usual limits.
PluginSpec spec_of(const PluginManifest& manifest);

struct FrameInput {
  json::Value scene = json::Value::object();
  double t = 0, dt = 0, w = 0, h = 0, unit = 1;
};

template <class T>
class PluginResult {
 public:
  PluginResult(T value) : v_(std::move(value)) {}
  PluginResult(PluginError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const PluginError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, PluginError> v_;
};

class PluginInstance {
 public:
  struct Impl;
  static PluginResult<std::unique_ptr<PluginInstance>> instantiate(PluginSpec spec);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // Draws a frame with "draw" (or "drawFront" when `entry` names it) onto `target`, which
  // comes back with the saves the plugin left open restored. The ops replayed, or the error.
  PluginResult<std::uint64_t> render_onto_canvas(canvas::Canvas2d& target, const FrameInput& frame,
                                                 std::string_view entry);
  PluginResult<std::uint64_t> draw(canvas::Canvas2d& target, const FrameInput& frame) {
    return render_onto_canvas(target, frame, "draw");
  }
  // Asks "geometry", "shader", "uniforms" or "bounds".
  PluginResult<json::Value> ask(std::string_view name, const json::Value& input);
  // The pictures a frame may draw, at handles 1048576, 1048577, ...
  void set_frame_pictures(std::vector<canvas::Image> pictures);
  // The notes of the last frame, in order.
  std::vector<std::string> notes() const;
  const std::set<std::string>& exports() const;

 private:
  explicit PluginInstance(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Whether allocations of script threads are counted against their instance's memory limit
// (not in sanitizer builds, whose runtime wraps the allocator itself).
bool plugin_memory_metered();

// The plugin file table's rule for imports: the path inside the plugin folder that
// `specifier`, written in the module `base`, names; none when it is refused.
std::optional<std::string> resolve_import_path(std::string_view base, std::string_view specifier);
inline constexpr char kImportRefused[] =
    "a plugin may import from its own folder only, by a relative path that stays inside it";

}  // namespace orvane::plugin_api
