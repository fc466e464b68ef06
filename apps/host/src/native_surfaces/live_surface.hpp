// Live surfaces: a plugin's shader surface run over every frame of a live camera feed,
// rewriting each frame in place before it travels on. Camera pipelines put a one-frame leaky
// queue ("shadeq", or "vcamshadeq") after their conversion to BGRA; a probe on that queue
// shades each frame leaving it with the surface currently chosen for that feed. Shading
// needs a GPU: without one the surface stops at its first frame, says so once, and frames
// pass untouched.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/gpu/sheet.hpp"
#include "orvane/json/value.hpp"

typedef struct _GstBin GstBin;

namespace orvane::native_surfaces {

// The shared GPU context of the plugins; none on a machine without a usable device (or once
// it was given up).
using GpuContext = gpu::GpuContext;
std::shared_ptr<GpuContext> plugin_gpu();

// What a frame's shader is asked with.
struct FrameFacts {
  double time = 0;
  double interval = 1.0 / 60.0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

// A running plugin shader surface (the plugin runtime's side).
class ShaderSurface {
 public:
  virtual ~ShaderSurface() = default;
  struct NoNewAnswer {};
  using Reply = std::variant<NoNewAnswer, Error, json::Value>;
  virtual Reply request_answer(const FrameFacts& facts) = 0;
  virtual bool has_pending_change() = 0;
  virtual void set_values(const json::Value& values) = 0;
  // Shades the BGRA frame in place; the notes of the run (empty when none) or an error.
  virtual Result<std::vector<std::string>> render_frame(GpuContext& gpu, const json::Value& answer,
                                                        const FrameFacts& facts,
                                                        std::uint8_t* pixels, std::size_t length,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::int32_t stride, bool bgra) = 0;
};

// What the plugin runtime offers the live surfaces.
class PluginSurfaces {
 public:
  virtual ~PluginSurfaces() = default;
  struct Declaration {
    double loop = 0;  // seconds; 0 without one
    bool animated = false;
    double at = 0;  // the time a surface runs at when it is given none
  };
  virtual Result<std::filesystem::path> plugin_dir(const std::filesystem::path& plugins,
                                                   std::string_view plugin_id) = 0;
  virtual std::optional<Declaration> surface_of(const std::filesystem::path& dir,
                                                std::string_view surface) = 0;
  virtual Result<std::shared_ptr<ShaderSurface>> spawn(const std::filesystem::path& dir,
                                                       std::string_view surface,
                                                       const json::Value& values) = 0;
};
// The plugin runtime in use (none in this build unless one is installed, e.g. by tests).
void set_plugin_surfaces(std::shared_ptr<PluginSurfaces> runtime);

class LiveSurface {
 public:
  LiveSurface(std::string id, double loop, bool animated, std::shared_ptr<ShaderSurface> shader);
  // Rewrites the frame with the shader; false when it was left as it came.
  bool shade_frame(std::uint8_t* pixels, std::size_t length, std::int32_t width,
                   std::int32_t height, std::int32_t stride, bool bgra);
  const std::string& id() const { return id_; }
  bool stopped() const { return stopped_.load(); }
  std::chrono::steady_clock::time_point started() const { return started_; }
  ShaderSurface& shader() { return *shader_; }
  // The shader time at `now`: 0 unless animated, then seconds since opening, modulo the loop.
  double shader_time(std::chrono::steady_clock::time_point now) const;

 private:
  bool stop(const std::string& why);
  std::string id_;
  std::chrono::steady_clock::time_point started_;
  double loop_ = 0;
  bool animated_ = false;
  std::shared_ptr<ShaderSurface> shader_;
  std::mutex render_mu_;
  std::mutex answer_mu_;
  std::optional<json::Value> answer_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> warned_{false};
};

class LiveSurfaceSlot {
 public:
  std::shared_ptr<LiveSurface> current() const;
  std::optional<json::Value> spec() const;

 private:
  friend void apply_live_surface(LiveSurfaceSlot&, const std::optional<std::filesystem::path>&,
                                 const json::Value*, bool);
  mutable std::mutex mu_;
  std::optional<json::Value> spec_;
  std::shared_ptr<LiveSurface> surface_;
};

LiveSurfaceSlot& webcam_live_surface();
LiveSurfaceSlot& system_camera_live_surface();

// Makes the slot match the surface choice `spec` (none clears it).
void apply_live_surface(LiveSurfaceSlot& slot, const std::optional<std::filesystem::path>& plugins,
                        const json::Value* spec, bool bgra);
std::shared_ptr<LiveSurface> open_live_surface(const std::optional<std::filesystem::path>& plugins,
                                               const json::Value& spec, bool bgra);
// Hangs the shading probe on the bin's queue named `queue`; false when it is missing.
bool attach_live_surface_probe(GstBin* bin, std::string_view queue, LiveSurfaceSlot& slot,
                               bool bgra);

}  // namespace orvane::native_surfaces
