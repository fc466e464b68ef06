// Painting the overlay layers of an exported recording into an overlay render file
// (overlay_render/overlay_file.hpp has the format), frame by frame: the track painter
// paints the scene, pointer and keys layers of a frame; they are composited in that order
// onto one canvas, and only the rectangle that changed since the frame before is stored.
// A render that was stopped (a later edit superseded it) can be continued: the file keeps
// every record that was painted, a part marker says that it is unfinished and the bundle
// file beside it says what it was a render of.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "overlay_render/overlay_file.hpp"
#include "wiring/slots.hpp"

namespace orvane::canvas {
class Canvas2d;
}
namespace orvane::pixels {
struct Rect;
}

namespace orvane::overlay_render {

// Where the pointer painter put the pointer of a frame.
struct PointerReport {
  std::string kind;
  double x = 0, y = 0;
  double unit = 1, alpha = 1, t = 0;
  std::array<double, 4> project{};
};

// What painting a frame's layers tells besides its pixels.
struct PaintedLayers {
  json::Value mosaics = json::Value::array();  // the frame's redactions (LogicalMosaic)
  std::array<double, 3> view{1, 0, 0};         // scale, x and y translation of the scene
  std::optional<PointerReport> pointer;
  // Nothing was painted or handed over: the frame shows what the frame painted before it
  // showed.
  bool as_before = false;
};

// The track painter of an export, prepared from the bundle.
class TrackPainter {
 public:
  struct Setup {
    double start_secs = 0;
    std::uint32_t fps = 30;
    std::uint32_t total_frames = 0;
    std::uint32_t width = 0, height = 0;
    double ox = 0, oy = 0;  // where the recorded picture sits in the frame
    std::uint32_t picture_width = 0, picture_height = 0;
    bool pointer_body = false;  // frames carry the pointer body
    bool has_mouse_track = false;
    std::vector<PointerSample> pointer_history;  // sorted by time
    std::optional<json::Value> pointer_pass;     // handed back to the export unchanged
  };
  virtual ~TrackPainter() = default;
  virtual const Setup& setup() const = 0;
  // Paints the layers of frame i at time t, scene then pointer then keys, each handed to
  // `composite` once painted; a frame that shows what the frame painted before it showed
  // may be answered `as_before` with nothing handed over.
  virtual Result<PaintedLayers> paint_layers(
      std::uint32_t i, double t,
      const std::function<void(const canvas::Canvas2d& layer)>& composite) = 0;
};
using TrackPainterFactory =
    std::function<Result<std::unique_ptr<TrackPainter>>(const json::Value& bundle)>;

namespace slots {
// Prepares the recording export's track painter from a bundle.
extern wiring::Slot<TrackPainterFactory> track_painter;
}  // namespace slots

// Writes frame records through a 1 MiB buffer.
class OverlayFileWriter {
 public:
  OverlayFileWriter(std::FILE* file, std::uint32_t width, std::uint32_t height,
                    std::uint32_t frames, std::uint32_t redactions);
  ~OverlayFileWriter();
  OverlayFileWriter(const OverlayFileWriter&) = delete;
  OverlayFileWriter& operator=(const OverlayFileWriter&) = delete;

  Status append(std::span<const std::uint8_t> bytes);
  // Stores the frame (only what changed); `current` becomes the previous frame and is given
  // the old previous buffer in exchange.
  Status write_overlay_frame(std::vector<std::uint8_t>& current, std::string_view mosaics,
                             const std::array<double, 3>& ink_space, std::string_view pointer);
  // Stores a frame that differs from the previous frame at most inside `box`, whose pixels
  // (rows packed) are `pixels`: what changed is found and stored as `write_overlay_frame`
  // would store it. Errors: "no frame before this one to compare with".
  Status write_overlay_frame_within(const pixels::Rect& box, std::span<const std::uint8_t> pixels,
                                    std::string_view mosaics,
                                    const std::array<double, 3>& ink_space,
                                    std::string_view pointer);
  bool has_previous() const { return previous_.has_value(); }
  // Stores a frame whose picture is the previous frame's: nothing changed. Errors: "no frame
  // before this one to show again".
  Status write_frame_as_before(std::string_view mosaics, const std::array<double, 3>& ink_space,
                               std::string_view pointer);
  Status flush();
  // Flushes and writes the counts into the header, then closes the file.
  Status finish();
  void skip_next() { skip_ = true; }
  std::uint32_t frames() const { return frames_; }
  std::uint32_t redactions() const { return redactions_; }

 private:
  std::FILE* file_;
  std::uint32_t width_, height_;
  std::uint32_t frames_, redactions_;
  std::vector<std::uint8_t> buffer_;
  std::optional<std::vector<std::uint8_t>> previous_;
  std::vector<std::uint8_t> before_;  // the previous frame's pixels of a changed part
  bool skip_ = false;

  // `picture` holds the part `held` of the frame, or the whole frame when `held` is empty.
  Status write_record(const pixels::Rect& r, std::span<const std::uint8_t> picture,
                      std::string_view mosaics, const std::array<double, 3>& ink_space,
                      std::string_view pointer, const pixels::Rect& held);
};

struct PaintedFile {
  std::uint64_t ms = 0;
  std::optional<json::Value> pointer_pass;
  std::uint32_t frames = 0;
  std::uint32_t redactions = 0;
};
// Paints every frame of the bundle's job into `path`, or the frames after `resume` of a
// file cut back to its whole records. A set `superseded` stops before the next frame, with
// every record painted so far on disk.
Result<PaintedFile> paint_overlay_file(std::string_view bundle_text, const fs::path& path,
                                       std::optional<ResumePoint> resume,
                                       const std::shared_ptr<std::atomic<bool>>& superseded,
                                       const TrackPainterFactory& factory);

// The pointer body of a frame: {"events": [...], "body": {...}} as JSON text.
std::string render_overlay_tracks(const TrackPainter::Setup& setup, std::uint32_t i, double t,
                                  const std::optional<PointerReport>& pointer);

// The companion files of an overlay render file ("x.overlay.bin"): "x.overlay.bundle.json"
// and the part marker "x.overlay.part".
fs::path overlay_bundle_path(const fs::path& path);
fs::path overlay_part_path(const fs::path& path);

struct OverlayRenderOutput {
  fs::path path;
  std::optional<json::Value> pointer_pass;
  std::uint32_t redactions = 0;
};
// Renders the bundle into `path`, continuing an unfinished render of the same bundle when
// one is there. None when the render has no frames. Renders of one file never overlap: a
// second waits until the first has stopped.
Result<std::optional<OverlayRenderOutput>> run_overlay_render(
    std::string_view bundle_text, const fs::path& path,
    const std::shared_ptr<std::atomic<bool>>& superseded, const TrackPainterFactory& factory);

}  // namespace orvane::overlay_render
