// Plugin surfaces over the frames of an exported or previewed clip: a surface a framing
// places over the picture is opened from its reference ("plugin/surface"), asked for its
// uniforms at each frame's time and rendered into its rectangle of the frame. Rendering is a
// shader, so it needs the GPU device: without one the surface stops at its first frame, says
// so once, and the frames keep their own pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native_surfaces/live_surface.hpp"
#include "orvane/base/result.hpp"
#include "orvane/gpu/sheet.hpp"
#include "orvane/json/value.hpp"

namespace orvane::video_export {

inline constexpr std::string_view kSurfaceLog = "orvane::video_export::surface";

// The framing's surface entry.
struct SurfaceLayer {
  std::string reference;  // "plugin/surface"
  json::Value params = json::Value::object();
};

// Where the surface sits in the frame; negative places read as 0, empty sizes as 1.
struct SurfaceRect {
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  SurfaceRect normalised() const;
  bool operator==(const SurfaceRect&) const = default;
};

// Pixels handed over at opening: what lies behind the surface, or the picture.
struct SurfaceFeed {
  enum class Kind { behind, picture };
  Kind kind = Kind::behind;
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// The time an animated surface runs at: the caller's when given, else its `at`, wrapped
// into 0..loop when it loops; a still surface always runs at 0.
double export_surface_time(bool animated, double loop_secs, double at_secs,
                           std::optional<double> time);

// "the picture is WxH at X,Y and the artifact only FWxFH" when the rectangle leaves the frame.
std::optional<std::string> surface_outside_frame(const SurfaceRect& rect, std::uint32_t frame_w,
                                                 std::uint32_t frame_h);

class ExportSurface {
 public:
  using Gpu = std::shared_ptr<native_surfaces::GpuContext>;

  // Opens the surface of `layer` from the plugins folder through the plugin runtime; none
  // (with a warning, except for a reference that names no plugin) when it cannot open.
  static std::unique_ptr<ExportSurface> open(native_surfaces::PluginSurfaces& runtime,
                                             const std::filesystem::path& plugins, Gpu gpu,
                                             const SurfaceLayer& layer, SurfaceRect rect,
                                             double unit, std::optional<SurfaceFeed> feed);

  // The framing moved or resized the surface.
  void set_rect(SurfaceRect rect);
  SurfaceRect rect() const;
  // Hands the surface a picture of its size; false when it was not taken.
  bool feed(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  // The uniforms for one frame, or the error text.
  Result<json::Value> uniforms_at(double time, double dt, std::uint32_t width,
                                  std::uint32_t height);
  // Renders the surface into its rectangle of an RGBA frame (rows width × 4 bytes apart);
  // a failure stops the surface for the rest of the clip.
  void run_export_surface(std::span<std::uint8_t> frame, std::uint32_t frame_width,
                          std::uint32_t frame_height,
                          std::optional<std::span<const std::uint8_t>> annotations,
                          std::optional<double> time, double dt);
  // Renders the surface as a layer of a composed sheet, which it must cover whole: the
  // layer, or none when the surface stopped (then or before).
  std::optional<gpu::Sheet> render_export_surface_layer(
      const gpu::Sheet& sheet, std::optional<std::span<const std::uint8_t>> annotations,
      std::optional<double> time, double dt);
  bool stopped() const { return stopped_.load(); }
  // Whether the shader reads what is drawn over the picture.
  bool samples_annotations() const { return samples_annotations_; }
  const std::string& reference() const { return reference_; }

 private:
  ExportSurface() = default;
  void stop(const std::string& why);
  void note(const std::vector<std::string>& notes);

  std::string reference_;
  json::Value params_;
  double loop_secs_ = 0, at_secs_ = 0;
  bool animated_ = false;
  mutable std::mutex rect_mu_;
  SurfaceRect rect_;
  double unit_ = 1;
  Gpu gpu_;
  std::mutex cache_mu_;
  std::optional<json::Value> cached_;
  std::mutex shader_mu_;
  std::shared_ptr<native_surfaces::ShaderSurface> shader_;
  bool samples_annotations_ = false;
  std::optional<SurfaceFeed::Kind> feed_kind_;
  std::vector<std::uint8_t> fed_picture_;  // the last picture handed over
  std::atomic<bool> stopped_{false};
  std::atomic<bool> warned_{false};
};

}  // namespace orvane::video_export
