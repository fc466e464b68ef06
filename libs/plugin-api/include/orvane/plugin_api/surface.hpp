// Shader surfaces: a shader plugin laid over a moving picture (exported video, the webcam's
// and the native live surfaces). The plugin's script runs on a thread of its own, which only
// answers one question a frame (the uniforms for this time and size); everything on the GPU
// (feeding textures, rendering, reading back, laying the result over what lies behind)
// happens on the caller's thread with the GPU objects the surface thread built when it
// opened. A surface always renders on the GPU: without a device it does not open.
//
// The surface thread is owned by its `ShaderSurface`: dropping the handle closes the request
// channel, which ends the thread's loop (after the request in progress is answered) and
// frees the plugin instance there; the handle waits for that.
#pragma once

#include <orvane/base/result.hpp>
#include <orvane/base/thread.hpp>
#include <orvane/gpu/context.hpp>
#include <orvane/gpu/sheet.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/shader.hpp"

namespace orvane::plugin_api {

inline constexpr char kNoGpuSurface[] =
    "this computer has no GPU device, and a surface is always a shader";

// What a surface's shader may read by name, and the number it is carried by.
enum class SurfaceSource : std::uint8_t { picture = 0, annotations = 1, backdrop = 2 };

struct SurfaceBinding {
  std::uint32_t slot = 0;
  SurfaceSource source = SurfaceSource::picture;
};

// A surface to open: its provided item (read_plugin_surfaces) and the sources its host feeds.
struct SurfaceDescription {
  ProvidedItem item;
  std::vector<std::string> sources = {"picture", "annotations", "backdrop"};
};

// One frame's question to the surface thread; `params` carries new parameter values (an
// object of key to value) when they changed.
struct SurfaceRequest {
  std::optional<json::Value> params;
  double t = 0, dt = 0, w = 0, h = 0, unit = 1;
};

// The plugin's uniforms answer, nothing (it has no uniforms to ask for), or an error text.
struct SurfaceAnswer {
  enum class Kind : std::uint8_t { uniforms, nothing, error };
  Kind kind = Kind::nothing;
  json::Value uniforms;
  std::string error;
};

// The timing and size of one rendered frame.
struct SurfaceFrame {
  double t = 0, dt = 0;
  std::uint32_t w = 0, h = 0;
  double unit = 1;
};

struct SurfaceGpu;
struct SurfaceChannels;

class ShaderSurface {
 public:
  ~ShaderSurface();
  ShaderSurface(const ShaderSurface&) = delete;
  ShaderSurface& operator=(const ShaderSurface&) = delete;

  // Sends one request and waits for its answer (one answer per request, in order).
  SurfaceAnswer ask(SurfaceRequest request);
  // The same, waiting at most `wait`: no answer by then is the error "the plugin did not say
  // what its uniforms are" (its answer, when it comes, is taken by the next ask).
  SurfaceAnswer ask(SurfaceRequest request, std::chrono::milliseconds wait);

  // What lies behind the surface, as a texture its shader reads as "backdrop": false when
  // `rgba` holds fewer than w x h x 4 bytes.
  bool feed_backdrop(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba);
  // The same, also kept on the CPU and as a sheet: from then on the surface's output is laid
  // over it. Nothing happens when `rgba` holds fewer than w x h x 4 bytes.
  void feed_behind(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba);
  // The frame's picture (and what is drawn on top of it), for a shader reading "picture"
  // ("annotations"); rows `stride` bytes apart.
  Status feed_picture(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> pixels,
                      std::size_t stride, bool bgra);
  Status feed_annotations(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba,
                          std::size_t stride);
  void clear_annotations();

  // Renders one frame into `out` (`length` bytes, rows `stride` apart) with the uniforms
  // answer (null when there was none). Answers the packing notes of the uniforms (what the
  // plugin left out or gave wrongly, read as zero), or the GPU's error.
  Result<std::vector<std::string>> render_frame(std::uint8_t* out, std::size_t length,
                                                std::size_t stride, const json::Value& uniforms,
                                                const SurfaceFrame& frame);
  // Renders one frame over the base sheet (bound as "picture") into a pooled sheet of its
  // size, laid over the fed backdrop when there is one.
  Result<gpu::Sheet> render_surface_layer(const gpu::Sheet& base,
                                          std::optional<std::span<const std::uint8_t>> annotations,
                                          const SurfaceFrame& frame, const json::Value& uniforms,
                                          std::vector<std::string>* notes = nullptr);

  bool reads(SurfaceSource source) const;
  bool reads_annotations() const { return reads(SurfaceSource::annotations); }
  // Frames come back with red and blue exchanged (for BGRA pictures).
  void set_bgra_output(bool on);
  const ShaderModule& module() const;

 private:
  friend Result<std::unique_ptr<ShaderSurface>> spawn_plugin_surface(SurfaceDescription,
                                                                     json::Value);
  ShaderSurface() = default;
  std::shared_ptr<SurfaceChannels> channels_;
  std::unique_ptr<SurfaceGpu> gpu_;
  base::OwnedThread thread_;
};

// Starts a surface with the parameter values `values` (an object of key to value; keys the
// item does not declare are ignored) and waits until it opened. Errors: the opening's text
// (no GPU device, not "webgpu", pointer history, the plugin's own error, no `shader` export,
// the module's messages joined with "; ", "the shader did not compile: ...", an unknown
// source), or "the surface's own thread ended before it opened".
Result<std::unique_ptr<ShaderSurface>> spawn_plugin_surface(SurfaceDescription description,
                                                            json::Value values);

// out row r (at r x stride) = the premultiplied source-over of layer row r onto backdrop row r
// (both packed at row_bytes), for rows cut into chunks of `rows_per_chunk` (above 0), one
// scoped worker each; returns when every row is done.
void composite_rows_in_parallel(std::uint8_t* out, std::size_t stride, const std::uint8_t* layer,
                                const std::uint8_t* backdrop, std::size_t rows,
                                std::size_t rows_per_chunk, std::size_t row_bytes);

// Surface threads still running in this process (for tests).
std::size_t running_surface_threads();

}  // namespace orvane::plugin_api
