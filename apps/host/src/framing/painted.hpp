// A laid-out framing painted into pictures: for every level a back (what lies behind the
// level's content), a front (what lies over it) and, where the content has rounded corners, a
// mask; with the framing's plugin effects made into jobs, each with the backdrop composed from
// the painted levels behind it. The compose (compose.hpp) stacks these around a picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framing/passes.hpp"
#include "orvane/base/result.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/framing/layout.hpp"
#include "orvane/framing/paint.hpp"
#include "orvane/framing/tree.hpp"
#include "orvane/framing/workspace.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/gpu/sheet.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::framing {

inline constexpr std::string_view kNativeLog = "orvane::framing::native";

// No artifact, level or preview larger than this is made.
inline constexpr std::uint64_t kMaxFramedPixels = 1ull << 28;
inline constexpr std::uint32_t kMaxFramedSide = 65535;
// Whether a picture of that size may be made (0 counts as 1).
bool framed_size_allowed(double width, double height);

// Straight RGBA, rows packed at width x 4, immutable once painted and shared between threads.
using SharedPicture = std::shared_ptr<const pixels::RgbaPicture>;

// Where a painter finds a plugin's folder: the plugins folder, or a map from plugin id to
// folder.
using PluginFolders =
    std::variant<std::filesystem::path, std::map<std::string, std::filesystem::path, std::less<>>>;

// What an effect's backdrop is composed of: the levels from `first_level` outwards, cut to a
// rectangle in artifact pixels; `level` says whether the effect lies on a level (kind 1) or on
// the drawing (kind 2).
struct BackdropRequest {
  std::size_t first_level = 0;
  double x = 0, y = 0, width = 0, height = 0;
  bool level = true;
};

enum class BackdropKind : std::uint8_t { none = 0, level = 1, drawing = 2 };

// Premultiplied RGBA of what lies behind an effect.
struct Backdrop {
  BackdropKind kind = BackdropKind::level;
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

class EffectSurface;

// An effect surface started for a clip at one size (the clip framing's), used instead of
// opening one from the job.
struct PreparedEffect {
  std::shared_ptr<EffectSurface> surface;
  std::uint32_t width = 0, height = 0;
};

// One plugin effect, ready to run at one size.
struct EffectJob {
  std::optional<PluginFolders> plugin_folders;
  LayerRef effect;
  std::optional<Backdrop> backdrop;
  std::uint32_t width = 0, height = 0;
  double scale = 1;
  bool shared_surfaces = false;
  BackdropRequest request;  // what the backdrop was composed from
  // Set by a clip framing: the compose runs this surface rather than opening one.
  std::optional<PreparedEffect> prepared;
};

// One child of a level's innermost node: the drawing hole (with its effects) or another child.
struct DrawingSlot {
  bool drawing_hole = false;
  std::vector<EffectJob> effects;
};

struct PaintedLevel;

// What never changes between composes of one painted level, built once on first use and
// shared by every compose of it (on any thread).
class LevelCache {
 public:
  struct Cpu {
    std::vector<std::uint8_t> back;  // max(width, 1) x max(height, 1), the back blended in
    std::uint32_t width = 1, height = 1;
    std::vector<AlphaSpan> front_spans;
    std::vector<AlphaSpan> mask_spans;
  };
  struct Gpu {
    std::optional<gpu::Sheet> back, front, mask;
  };
  const Cpu& cpu(const PaintedLevel& level);
  // The sheets, uploaded once; the upload's error when it failed.
  Result<const Gpu*> gpu(const gpu::GpuContext& context, const PaintedLevel& level);
  // For tests: whether each part was built.
  bool cpu_built() const;
  bool gpu_built() const;

 private:
  std::once_flag cpu_once_, gpu_once_;
  Cpu cpu_;
  Gpu gpu_;
  std::optional<std::string> gpu_error_;
  std::atomic<bool> cpu_built_{false}, gpu_built_{false};
};

struct PaintedLevel {
  std::vector<DrawingSlot> drawing_slots;
  std::vector<EffectJob> level_effects;
  std::shared_ptr<LevelCache> cache = std::make_shared<LevelCache>();
  std::int64_t content_x = 0, content_y = 0;
  std::uint32_t width = 0, height = 0;
  SharedPicture back, front, mask;
  std::int64_t picture_dx = 0, picture_dy = 0;
};

struct PaintedFraming {
  bool placement = false;
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<EffectJob> picture_effects;
  std::vector<PaintedLevel> levels;  // innermost first
  std::optional<json::Value> spec;
};

// A painted level's back canvas, kept on the painter's thread to compose backdrops; its
// premultiplied pixels are read once, on first use.
class BackCanvas {
 public:
  explicit BackCanvas(canvas::Canvas2d canvas);
  // Premultiplied RGBA of the canvas, or null when it could not be read.
  const std::vector<std::uint8_t>* premultiplied();

 private:
  canvas::Canvas2d canvas_;
  bool read_ = false;
  std::optional<std::vector<std::uint8_t>> pixels_;
};

// Everything that decides how a level paints, for the level paint cache.
struct LevelPaintKey {
  std::vector<double> numbers;  // compared with ==, so not-a-number never matches
  std::string text;
  bool operator==(const LevelPaintKey&) const = default;
};

// One level's painting, as kept between paints and handed to the compose.
struct PaintedLevelRecord {
  std::shared_ptr<BackCanvas> back_canvas;
  std::shared_ptr<LevelCache> cache;
  SharedPicture back, front, mask;
};

// Fills a level's place in the layout and its painted sheets from the layout and the
// level's painting (its cache is left to the caller).
void place_painted_level(PaintedLevel& pl, const FramingLayout& layout, const FramingLevel& level,
                         const PaintedLevelRecord& record);

inline constexpr std::size_t kLevelPaintCacheEntries = 6;

// The painted levels of a painter that paints many frames, newest first.
struct LevelPaintCache {
  struct Entry {
    LevelPaintKey key;
    PaintedLevelRecord record;
  };
  std::vector<Entry> entries;
};

// What `paint_framing_levels` answers, in level order.
struct PaintedLevels {
  std::vector<FramingLevel> levels;
  std::vector<PaintedLevelRecord> records;
};

PaintedFraming paint_laid_out_framing(const json::Value& spec, const FramingTree& tree,
                                      const FramingLayout& layout,
                                      const std::optional<FrameMoment>& moment,
                                      const std::optional<PluginFolders>& plugin_folders,
                                      FramingWorkspace& workspace, const FramingPictures& pictures,
                                      bool shared_surfaces, LevelPaintCache* cache);
PaintedLevels paint_framing_levels(const FramingLayout& layout, const FramingPaint& paint,
                                   LevelPaintCache* cache);
std::optional<Backdrop> compose_backdrop(const PaintedLevels& painted,
                                         const BackdropRequest& request);
std::vector<EffectJob> make_effect_jobs(const std::vector<LayerRef>& effects,
                                        std::uint32_t job_width, std::uint32_t job_height,
                                        const BackdropRequest& request, double scale,
                                        const std::optional<PluginFolders>& plugin_folders,
                                        bool shared_surfaces, const PaintedLevels& painted);

struct ChangedBackdrop {
  std::size_t job = 0;
  std::vector<std::uint8_t> rgba;  // premultiplied
  std::uint32_t width = 0, height = 0;
};
// For each job with a running surface whose backdrop includes a changed level, its backdrop
// composed again.
std::vector<ChangedBackdrop> backdrops_for_changed_levels(
    std::span<const BackdropRequest> requests, const std::vector<bool>& running,
    std::span<const std::size_t> changed_levels, const PaintedLevels& painted);

// The level key (exposed for the clip framing's own bookkeeping and for tests).
LevelPaintKey level_paint_key(const FramingLevel& level, const FramingPaint& paint);

}  // namespace orvane::framing
