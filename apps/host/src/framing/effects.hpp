// A framing's effects as running plugin surfaces: a surface is a shader plugin on its own
// thread that renders over pixels (or a GPU sheet) in place, optionally reading what lies
// behind it and the capture's drawing. A job is turned into a surface for the size it is
// applied at; composes that ask for shared surfaces take them from a process-wide registry of
// at most 12 idle surfaces, so successive previews of one framing do not start a new plugin
// thread each time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "framing/painted.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/gpu/sheet.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/plugin_api/notes.hpp"

namespace orvane::plugin_api {
class ShaderSurface;
}

namespace orvane::framing {

inline constexpr std::size_t kEffectRegistryEntries = 12;

// The time handed to every effect: (t, dt) in seconds, or none for a still.
struct EffectTime {
  double t = 0;
  double dt = 1.0 / 60.0;
};

// The time a surface renders at: an animated one at `time` (its own `at` when none is given),
// wrapped into 0..loop when it loops (0 when not a finite number); a still one always at 0.
double effect_frame_time(bool animated, double loop, double at, std::optional<double> time);

// One running effect surface, shared by reference counting.
class EffectSurface {
 public:
  ~EffectSurface();
  EffectSurface(const EffectSurface&) = delete;
  EffectSurface& operator=(const EffectSurface&) = delete;

  std::pair<std::uint32_t, std::uint32_t> size() const;
  bool reads_drawing() const;
  bool reads_backdrop() const;
  bool failed() const { return failed_.load(); }
  // Plugin threads started by this process's effect surfaces and not yet ended (for tests).
  static std::size_t started_count();

 private:
  friend std::shared_ptr<EffectSurface> make_export_surface(const std::filesystem::path&,
                                                            const LayerRef&, std::uint32_t,
                                                            std::uint32_t, double, const Backdrop*);
  friend bool feed_export_surface(EffectSurface&, const Backdrop&);
  friend bool resize_effect_surface(EffectSurface&, std::uint32_t, std::uint32_t, const Backdrop*);
  friend void set_effect_surface_params(EffectSurface&, const json::Value&);
  friend void run_export_surface(EffectSurface&, std::span<std::uint8_t>, std::uint32_t,
                                 std::uint32_t, const pixels::RgbaPicture*,
                                 const std::optional<EffectTime>&);
  friend std::optional<gpu::Sheet> run_export_surface_on_sheet(EffectSurface&,
                                                               const gpu::GpuContext&,
                                                               const gpu::Sheet&,
                                                               const pixels::RgbaPicture*,
                                                               const std::optional<EffectTime>&);
  EffectSurface() = default;
  void fail(const std::string& why);
  // Files the render's notes; the first that come, unless the surface has warned already,
  // are also logged.
  void note_render(const std::vector<std::string>& notes);
  double frame_time(const std::optional<EffectTime>& time) const;

  std::string reference_;
  std::unique_ptr<plugin_api::ShaderSurface> shader_;
  bool animated_ = false;
  double loop_ = 0, at_ = 0, scale_ = 1;
  mutable std::mutex size_mu_;
  std::uint32_t width_ = 0, height_ = 0;
  std::mutex answer_mu_;
  std::optional<json::Value> answer_;
  std::optional<json::Value> pending_values_;
  std::mutex run_mu_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> warned_{false};
};

// Starts the surface an effect names ("plugin/surface") from the plugin's folder at a size;
// `first` is fed at once. None when the id names no surface of the plugin or it did not start.
std::shared_ptr<EffectSurface> make_export_surface(const std::filesystem::path& folder,
                                                   const LayerRef& effect, std::uint32_t width,
                                                   std::uint32_t height, double scale,
                                                   const Backdrop* first);
// False when the surface stopped, the sizes differ or there is no GPU.
bool feed_export_surface(EffectSurface& surface, const Backdrop& backdrop);
// Runs the surface over `pixels` (straight RGBA, width x 4 rows) in place; `drawing` is a
// picture of the same size when the surface takes the drawing. Failures stop the surface with
// one warning and leave the pixels as they were.
void run_export_surface(EffectSurface& surface, std::span<std::uint8_t> pixels, std::uint32_t width,
                        std::uint32_t height, const pixels::RgbaPicture* drawing,
                        const std::optional<EffectTime>& time);
// The same on the GPU: a new sheet, or none when the surface failed, its size is not the
// sheet's, or rendering failed.
std::optional<gpu::Sheet> run_export_surface_on_sheet(EffectSurface& surface,
                                                      const gpu::GpuContext& gpu,
                                                      const gpu::Sheet& sheet,
                                                      const pixels::RgbaPicture* drawing,
                                                      const std::optional<EffectTime>& time);

class EffectSurfaceRegistry {
 public:
  struct Entry {
    std::filesystem::path folder;
    LayerRef effect;
    std::uint32_t width = 0, height = 0;
    double scale = 1;
    BackdropKind backdrop = BackdropKind::none;
    std::shared_ptr<EffectSurface> surface;
  };
  static bool matches(const Entry& entry, const std::filesystem::path& folder,
                      const LayerRef& effect, double scale, BackdropKind backdrop);

  std::mutex mu;
  bool poisoned = false;     // a holder failed while holding the lock: the registry is bypassed
  std::list<Entry> entries;  // most recently used first
};

// The process-wide registry, made on first use.
EffectSurfaceRegistry& effect_surface_registry();
// Drops every idle surface of the registry, and what the effects noted.
void reset_painter_slot();

// What the effects that ran in this process noted and how they failed or did not start, each
// filed under its plugin's id and "surfaces/" with the surface's id, repeats counted.
std::vector<plugin_api::PluginNote> effect_notes();

// The running surface of an effect at this size: its prepared one when it was prepared (none
// at another size), else one opened now (none when it cannot open).
std::shared_ptr<EffectSurface> effect_surface_for(const EffectJob& effect, std::uint32_t width,
                                                  std::uint32_t height);

std::shared_ptr<EffectSurface> open_effect_surface(const EffectJob& job, std::uint32_t width,
                                                   std::uint32_t height);
std::shared_ptr<EffectSurface> shared_effect_surface(EffectSurfaceRegistry& registry,
                                                     const std::filesystem::path& folder,
                                                     const LayerRef& effect, std::uint32_t width,
                                                     std::uint32_t height, double scale,
                                                     const std::optional<Backdrop>& backdrop);
bool resize_effect_surface(EffectSurface& surface, std::uint32_t width, std::uint32_t height,
                           const Backdrop* backdrop);
void set_effect_surface_params(EffectSurface& surface, const json::Value& values);
std::optional<std::filesystem::path> plugin_folder_for_ref(const PluginFolders& folders,
                                                           std::string_view reference);

}  // namespace orvane::framing
