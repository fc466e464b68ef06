// One layered, click-through, always-on-top window over one display with a fixed number of
// layer slots. Owners paint layer pictures on render threads of their own and hand them to
// the surface on the event-loop thread; the surface composites its slots into its bitmap for
// the rectangle that changed and pushes only that rectangle to the screen. While the display
// server is still reading the pictures pushed before, the rectangles wait and go together
// in one push once it has read one: a busy server drops frames instead of holding the loop.
//
// Not thread-safe: each owner keeps its surfaces under a lock of its own and calls them on
// the event-loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/stall_watch.hpp"
#include "platform/native_surface/native_window.hpp"

namespace orvane::native_surfaces {

using Pixels = std::shared_ptr<const std::vector<std::uint8_t>>;

// A painted picture ready to present: premultiplied BGRA rows of width × 4 bytes, placed at
// x, y (logical pixels of the window); w, h its logical size (carried for the owners).
struct LayerFrame {
  Pixels pixels;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct NativeSurfaceOptions {
  std::int64_t stacking_key = 0;
  std::size_t layers = 1;
  bool excluded_by_policy = false;  // always kept out of screen captures
  // Told on the event-loop thread after a compositing manager started or stopped and the
  // surface showed its whole bitmap again in the window's new form.
  std::function<void()> look_changed;
};

// What surfaces need of the program: the windowing service, the stacking registry and the
// capture engine's set of excluded windows.
struct SurfaceServices {
  std::shared_ptr<platform::NativeWindows> windows;
  std::function<void(std::uint32_t window, std::int64_t key)> register_layer;
  std::function<void(std::uint32_t window)> unregister_layer;
  std::function<void(std::uint32_t window, std::uint32_t anchor)> order_below;
  std::function<void(std::uint32_t window, bool excluded)> exclude_from_capture;
  // The DPI scale of the monitor under a point (screen pixels); none when unknown. Unset:
  // the window's own answer.
  std::function<std::optional<double>(double x, double y)> scale_at;
  // Runs a job on the event-loop thread; false when it cannot be posted.
  std::function<bool(base::stall::JobName, std::function<void()>)> run_on_main;
  // The same once the delay has passed. Unset: a push to a busy display waits for it.
  std::function<bool(base::stall::JobName, std::chrono::milliseconds, std::function<void()>)>
      run_on_main_after;
};

// A render thread's hand-over of painted frames: the job runs on the event loop through the
// surface's `present`, or, with the surface gone by then, only clears the job's in-flight
// mark so that nothing waits on it. The answer is false when the job could not be posted.
template <class Surface, class Job>
std::function<bool(Job)> post_frames_to_main(
    std::weak_ptr<Surface> weak,
    std::function<bool(base::stall::JobName, std::function<void()>)> run_on_main,
    void (Surface::*present)(Job)) {
  return [weak = std::move(weak), run_on_main = std::move(run_on_main), present](Job job) {
    if (!run_on_main) return false;
    auto held = std::make_shared<Job>(std::move(job));
    return run_on_main("a native surface's frame", [weak, held, present] {
      if (auto self = weak.lock()) {
        ((*self).*present)(std::move(*held));
      } else {
        held->in_flight->store(false);
      }
    });
  };
}

// Rounds half away from zero into the signed 32-bit range; NaN gives 0.
std::int32_t round_to_pixel(double v);

class NativeSurface {
 public:
  // A shown, transparent window over the rectangle (physical screen pixels), registered
  // with the stacking key and with its capture policy applied. Logs its own failure.
  static Result<std::unique_ptr<NativeSurface>> create(const SurfaceServices& services,
                                                       const base::RealRect& rect,
                                                       const NativeSurfaceOptions& options);
  // Unregisters the window and releases it with every slot's picture.
  ~NativeSurface();
  NativeSurface(const NativeSurface&) = delete;
  NativeSurface& operator=(const NativeSurface&) = delete;

  double dpi_scale() const { return scale_; }
  std::uint32_t window_id() const { return window_->id(); }
  // Whether a compositing manager shows the window (see platform::NativeWindow).
  bool composited() const { return window_->composited(); }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::size_t slot_count() const { return slots_.size(); }
  const std::vector<std::uint8_t>& bitmap() const { return bits_; }

  // Puts the frame into the slot at its logical place times the scale and shows the union
  // of the slot's old and new areas. Frames of no size or with a short buffer, and slots
  // out of range, are ignored.
  void present_frame_at(std::size_t slot, const LayerFrame& frame);
  // Empties a shown slot and shows the area it covered; anything else is left alone.
  void clear_layer(std::size_t slot);
  // Clears the rectangle, copies the first covering slot, blends the later ones over it
  // (premultiplied source-over) and pushes it.
  void recomposite_dirty(platform::PixelBox dirty);

  bool excluded_by_policy = false;
  bool excluded_by_owner = false;
  // Joins or leaves the capture engine's excluded windows by the two flags.
  void apply_capture_policy();
  void set_visible(bool visible);
  void register_layer(std::int64_t key);
  void order_below(std::uint32_t anchor);

 private:
  struct Slot {
    Pixels image;
    platform::PixelBox rect;
    bool shown = false;
  };
  NativeSurface() = default;
  // Shows the rectangle (none: the whole bitmap) with what still waits to be shown.
  void present(std::optional<platform::PixelBox> dirty);
  // Pushes what waits, or, while the window is busy, looks again a little later.
  void show_owed();

  // The surface as a timed look finds it: gone once the surface is.
  struct Later {
    std::mutex mu;
    NativeSurface* surface = nullptr;
  };

  SurfaceServices services_;
  std::unique_ptr<platform::NativeWindow> window_;
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> bits_;
  std::function<void()> look_changed_;
  std::int32_t width_ = 1;
  std::int32_t height_ = 1;
  double scale_ = 1.0;
  bool presented_ = false;
  std::optional<platform::PixelBox> owed_;
  bool owed_whole_ = false;
  bool look_pending_ = false;
  std::shared_ptr<Later> later_;
};

// The start-up line that names what is drawn natively.
void announce_native_surfaces();

}  // namespace orvane::native_surfaces
