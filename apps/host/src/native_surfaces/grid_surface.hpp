// The grid surface: one layered, click-through window per display that draws what the
// "overlay-grid:" page draws (the frame along the display's edges, the cursor grid and the
// attach hint) natively, painted by one render thread. A sync answers whether every display
// got a window; when not, the native windows are given up and the web pages stay.
//
// One lock guards the windows and the channel. Windows are made, stacked and destroyed on
// the caller's thread (window jobs on the event-loop thread); frames reach them through
// present_frames, posted by the render thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "native_surfaces/grid_render.hpp"
#include "native_surfaces/ink_surface.hpp"

namespace orvane::native_surfaces {

struct GridSurfaceConfig {
  SurfaceServices services;
  // Reasons to hold the overlays off the top; any set bit gives the windows key 0, else 25.
  std::function<std::uint8_t()> overlay_lowering;
  // Whether the program's own surfaces may appear in screen captures.
  std::function<bool()> surfaces_may_be_captured;
  // The attach hint a display's page last pushed, handed to a new window.
  std::function<std::optional<surface::AttachHintPayload>(std::string_view source)> attach_hint_of;
  std::function<ClipList(std::string_view source)> window_track_clip;
  // Brings the web pages back after a window could not be re-created.
  std::function<void()> refresh_overlay_sources;
};

class GridSurface : public std::enable_shared_from_this<GridSurface> {
 public:
  explicit GridSurface(GridSurfaceConfig config);
  ~GridSurface();

  // True when every display has a window afterwards. When the render thread cannot start
  // or a window cannot be made, nothing is kept and the answer is false.
  bool sync(const InkRects& displays);
  void move(const std::string& source, const base::RealRect& rect);
  void close();
  bool running() const;
  void show(std::string_view source, bool visible);
  void stack(std::string_view source, std::uint32_t anchor);
  void register_layers(std::int64_t key);
  // Deliveries: true only when the surface runs, the source is one of its displays and the
  // message was queued; on false the caller gives the page the same information.
  bool follow_pose(std::string_view source, ClipList rects);
  bool attach_hint(std::string_view source, std::optional<surface::AttachHintPayload> hint);
  bool cursor(std::string_view source, std::optional<std::pair<double, double>> at);
  // Applies the own-surface capture policy to every grid window.
  void apply_capture_policy();
  // Event-loop job: puts a display's changed slots on its window.
  void present_frames(GridFramesJob job);
  // A compositing manager started or stopped: the render thread draws the grid in the form
  // the windows show now.
  void follow_look();

 private:
  struct Running {
    GridChannel channel;
    base::OwnedThread thread;
    std::map<std::string, std::unique_ptr<NativeSurface>, std::less<>> windows;
    InkRects rects;
  };
  NativeSurfaceOptions options();
  std::map<std::string, DisplayPlacement> placements_locked(const InkRects& rects) const;
  bool send_locked(GridMessage message);

  GridSurfaceConfig config_;
  mutable std::mutex mu_;
  std::optional<Running> state_;
};

}  // namespace orvane::native_surfaces
