// Framing a recording's frames: a clip framing paints the framing once for the clip's picture
// size on a painter thread named "clip-framing" and hands the caller a `ClipFraming` handle;
// afterwards only the live levels (animated or pointer-reading plugin frames and grounds) are
// painted again, frame by frame, when the caller moves the handle to a frame. The export uses
// a one-shot painter per clip; the recording player keeps one long-lived editor's painter that
// keeps its workspace, pictures and painted levels between framings.
//
// The per-frame side (chained frames) applies what the painter answers and composes the
// framing onto the frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "framing/compose.hpp"
#include "framing/effects.hpp"
#include "framing/painted.hpp"
#include "framing/recorded_pointer.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/gpu/sheet.hpp"
#include "orvane/json/value.hpp"

namespace orvane::framing {

inline constexpr std::string_view kClipLog = "orvane::framing::clip";

// The moment of a frame: (frame number, pointer history span, picture rectangle).
using MomentSource =
    std::function<FrameMoment(std::uint32_t frame, double span, const PictureRect& rect)>;

struct ClipFramingJob {
  std::optional<std::filesystem::path> desktop_picture;
  json::Value spec;
  MomentSource moment_source;
  std::uint32_t picture_width = 0, picture_height = 0;
  std::uint32_t frame_width = 0, frame_height = 0;  // the framed size laid out beforehand
  double scale = 1;
  std::optional<PluginFolders> plugin_folders;
  EffectSurfaceRegistry* effect_surfaces = nullptr;  // none: surfaces of the clip's own
};

struct LevelUpdate {
  SharedPicture back;
  std::size_t index = 0;
  SharedPicture front;
};
struct BackdropUpdate {
  std::size_t effect = 0;
  Backdrop backdrop;
};
struct ClipUpdates {
  std::vector<LevelUpdate> levels;
  std::vector<BackdropUpdate> backdrops;
};

// The painter's first answer: none for a framing that leaves the picture bare.
struct ClipPainted {
  PaintedFraming painted;
  std::vector<std::shared_ptr<EffectSurface>> surfaces;  // one per effect job, possibly null
  bool live = false;
};
using ClipReady = std::optional<ClipPainted>;

struct ClipChannels {
  base::Queue<ClipReady> ready;
  base::Queue<std::uint32_t> frames;
  base::Queue<ClipUpdates> updates;
};
std::shared_ptr<ClipChannels> make_clip_channels();

class EditorPainterState;

// The painter thread's body for one job.
void frame_clip(ClipFramingJob job, ClipChannels& channels, EditorPainterState* state);

// The caller's handle of one clip's framing.
class ClipFraming {
 public:
  ClipFraming(ClipPainted painted, std::uint32_t picture_width, std::uint32_t picture_height,
              std::shared_ptr<ClipChannels> channels, std::thread painter);
  ~ClipFraming();
  ClipFraming(const ClipFraming&) = delete;
  ClipFraming& operator=(const ClipFraming&) = delete;

  struct Advanced {
    std::unique_lock<std::mutex> lock;
    std::int64_t picture_x = 0, picture_y = 0;
  };
  // Moves the framing to the frame and checks that the frame fits; none when refused.
  std::optional<Advanced> advance_to(std::size_t frame_length, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t frame);
  static void compose_on_cpu(const PaintedFraming& painted, std::span<std::uint8_t> frame,
                             std::uint32_t width, std::uint32_t height, std::int64_t x,
                             std::int64_t y, std::uint32_t picture_width,
                             std::uint32_t picture_height, const DrawingPainter* painter,
                             const std::optional<EffectTime>& moment, ClipFraming* warn_on);
  void warn_unframed(const std::string& reason);

  // Read under the lock returned by advance_to.
  const PaintedFraming& painted() const { return painted_; }
  std::uint32_t picture_width() const { return picture_width_; }
  std::uint32_t picture_height() const { return picture_height_; }
  bool stopped() const { return !channels_; }
  // How many effects the framing runs; fixed for the handle's life, read without the lock.
  std::size_t effect_count() const { return effect_count_; }
  void mark_broken() { broken_.store(true); }
  bool broken() const { return broken_.load(); }
  // How long a frame waits for the painter's answer (10 s; tests shorten it).
  static void set_answer_wait(std::chrono::milliseconds wait);

 private:
  void stop_channels();

  std::mutex mu_;
  PaintedFraming painted_;
  std::shared_ptr<ClipChannels> channels_;  // null once stopped
  std::optional<std::uint32_t> asked_;
  std::vector<std::shared_ptr<EffectSurface>> surfaces_;
  std::int64_t picture_x_ = 0, picture_y_ = 0;
  std::uint32_t laid_width_ = 0, laid_height_ = 0;
  std::uint32_t picture_width_ = 0, picture_height_ = 0;
  std::size_t effect_count_ = 0;
  std::atomic<bool> warned_{false};
  std::atomic<bool> broken_{false};
  std::thread painter_;
};

// A one-shot painter for one clip; none when the framing is bare or the painter failed.
std::shared_ptr<ClipFraming> start_clip_framing_thread(ClipFramingJob job);

// The recording player's long-lived painter.
class EditorPainter {
 public:
  ~EditorPainter();
  // None when the thread could not be started (logged).
  static std::shared_ptr<EditorPainter> start();
  // Hands a framing over and waits at most 10 seconds for its first answer.
  std::shared_ptr<ClipFraming> hand_framing(ClipFramingJob job);

 private:
  struct Job {
    std::shared_ptr<ClipChannels> channels;
    ClipFramingJob job;
  };
  EditorPainter() = default;
  base::Queue<Job> jobs_;
  std::mutex current_mu_;
  std::shared_ptr<ClipChannels> current_;  // the channels of the framing being served
  bool stopping_ = false;
  std::thread thread_;
};

std::vector<std::size_t> live_level_indices(const FramingTree& tree, const FramingLayout& layout,
                                            FramingWorkspace& workspace);

// ---- chained frames ----

// Every chained frame moves the handle to the frame number first and refuses a frame that
// does not fit the layout (the frame is then left as it was). The GPU composes only with a
// drawing painter, a GPU device and enough effects to run; otherwise, and whenever the GPU
// does not do it (logged once per process), the frame is composed in place on the CPU.

// Composes the framing onto the frame in place, on the GPU from two effects up; false when
// the handle refused the frame.
bool compose_chained_frame(ClipFraming& handle, std::span<std::uint8_t> frame, std::uint32_t width,
                           std::uint32_t height, const DrawingPainter* painter,
                           std::uint32_t frame_number, double t, double dt);

// A frame composed on the GPU whose read-back is still to be finished.
struct PendingChainedFrame {
  gpu::SheetReading reading;
  std::uint32_t width = 0, height = 0;
};
// As compose_chained_frame, but the GPU's read-back is started and handed back to be finished
// later (read_back_frame). None: the frame was composed in place on the CPU, or refused
// (`accepted`, when given, tells which).
std::optional<PendingChainedFrame> begin_chained_frame(ClipFraming& handle,
                                                       std::span<std::uint8_t> frame,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const DrawingPainter* painter,
                                                       std::uint32_t frame_number, double t,
                                                       double dt, bool* accepted = nullptr);
// Finishes a pending read-back into the frame (width x height x 4 bytes); false, after the
// GPU fallback warning, when it was read back for another size or could not be read back,
// the frame then left as it was.
bool read_back_frame(PendingChainedFrame pending, std::span<std::uint8_t> frame,
                     std::uint32_t width, std::uint32_t height);
// As compose_chained_frame, but on the GPU from one effect up, and the composed frame stays
// there as a sheet of the frame's size. None: composed in place on the CPU, or refused.
std::optional<gpu::Sheet> compose_chained_frame_sheet(ClipFraming& handle,
                                                      std::span<std::uint8_t> frame,
                                                      std::uint32_t width, std::uint32_t height,
                                                      const DrawingPainter* painter,
                                                      std::uint32_t frame_number, double t,
                                                      double dt, bool* accepted = nullptr);

}  // namespace orvane::framing
