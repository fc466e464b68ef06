// The grid render thread: one thread ("grid-surface") paints every display's grid window.
// Per display it paints the frame strips along the edges (slots 0 to 3), the cursor grid
// around the pointer (slot 4), the attach outlines (slot 5) and the attach panel (slot 6),
// each as its own small picture cut to the visible parts of the attached window, and posts
// the changed slots to the event-loop thread. Without a compositing manager the cursor grid
// is drawn in an opaque form (opaque_grid_frame). While a display has something to paint it
// waits on its channel at most 4 ms, else until a message comes; it paints a display at
// most once per 16 ms and never while that display's last job is on its way.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "native_surfaces/attach_paint.hpp"
#include "native_surfaces/ink_render.hpp"
#include "orvane/draw/fade_layer.hpp"

namespace orvane::native_surfaces {

// A display's rectangle in physical screen pixels and the DPI scale of its window.
struct DisplayPlacement {
  double x = 0, y = 0, w = 0, h = 0;
  double scale = 1;
  bool operator==(const DisplayPlacement&) const = default;
};

namespace grid_message {
struct Displays {
  std::map<std::string, DisplayPlacement> placements;
};
struct Cursor {
  std::string source;
  std::optional<std::pair<double, double>> at;  // logical pixels of the display
};
struct Hint {
  std::string source;
  std::optional<surface::AttachHintPayload> hint;
};
struct Clip {
  std::string source;
  ClipList rects;
};
// Whether a compositing manager shows the windows: without one the cursor grid is drawn in
// its opaque form.
struct Look {
  bool composited = true;
};
struct Stop {};
}  // namespace grid_message

using GridMessage = std::variant<grid_message::Displays, grid_message::Cursor, grid_message::Hint,
                                 grid_message::Clip, grid_message::Look, grid_message::Stop>;
using GridChannel = std::shared_ptr<base::Queue<GridMessage>>;

// One slot's new picture; none clears the slot.
struct SlotUpdate {
  std::size_t slot = 0;
  std::optional<LayerFrame> frame;
};
struct GridFramesJob {
  std::string source;
  std::vector<SlotUpdate> updates;
  InFlight in_flight;
};

inline constexpr std::size_t kGridSlots = 7;

// The cursor grid as a window without a compositing manager shows it: only what it paints,
// opaque. Blended lines would show their bare colour wherever any of the fading trail is left
// (and the faint dark under-lines as black ones), so a line shows where its painted alpha is
// at least 0.3, in the grid's purple, and nowhere else: the lines every fourth one stronger
// reach further out of the trail than the others, and the trail ends where it has faded to a
// little under half. None when nothing is left to show.
std::optional<LayerFrame> opaque_grid_frame(const LayerFrame& frame);

// The picture of the layer rectangle (logical pixels) read from the canvas, with everything
// outside the clip rectangles erased; none when a clip hides it whole.
std::optional<LayerFrame> cut_layer_frame(const HintRect& rect, canvas::Canvas2d& canvas,
                                          std::int32_t pw, std::int32_t ph, double scale,
                                          const ClipList& clip);

class GridRenderer {
 public:
  struct Display {
    draw::FadeLayer fade;
    std::optional<canvas::Canvas2d> grid_canvas;
    HintAnimation hint;
    ClipList clip;
    InFlight in_flight = std::make_shared<std::atomic<bool>>(false);
    DisplayPlacement placement;
    double width = 0, height = 0;
    draw::Transform view = draw::kIdentity;
    double last_paint = 0;
    bool frame_pending = true;
    bool grid_dirty = false;
    bool grid_animating = false;
    bool grid_shown = false;
    bool hint_dirty = false;
    bool outlines_shown = false;
    bool panel_shown = false;
  };

  explicit GridRenderer(std::function<bool(GridFramesJob)> post);
  bool handle(GridMessage message, double now);
  void pass(double now);
  // Whether a pass at `now` or soon after may paint something (a change not yet painted, a
  // fade or an outline moving): without one the thread waits for the next message.
  bool has_work(double now) const;
  const Display* display(const std::string& source) const;

 private:
  void paint(const std::string& source, Display& d, double now);
  std::function<bool(GridFramesJob)> post_;
  std::map<std::string, Display> displays_;
  bool composited_ = true;
};

void run_grid_render_loop(const GridChannel& channel, GridRenderer& renderer);

}  // namespace orvane::native_surfaces
