// The pointer surface: one layered, click-through window per display (stacking key 1000) that
// draws the host's drawing pointer (a built-in effect or a plugin cursor) natively instead of
// the "overlay-pointer:" pages, painted by one render thread ("pointer-surface"). Start
// answers whether every display got a window and the render thread runs; when not, nothing
// is kept and the pages stay.
//
// A pointer window is capturable; it leaves screen capture while its display is shared, and
// while the render thread wants a live feed of that display (the feed then never sees the
// window). The two display sets below carry that hand-shake.
//
// One lock guards the windows and the channel. Windows are made and destroyed on the
// caller's thread (window work on the event-loop thread); frames reach them through jobs
// the render thread posts there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "native_surfaces/ink_surface.hpp"
#include "native_surfaces/pointer_render.hpp"

namespace orvane::native_surfaces {

struct PointerSurfaceConfig {
  SurfaceServices services;
  // The cursor renderer and feeds; null (or a slot left empty) gives no native pointer.
  std::function<std::shared_ptr<PointerPlugins>()> plugins;
  // The pointer style ("pointer") and overlay style ("style", with "/style/color") the
  // pointer pages would start from.
  std::function<json::Value()> overlay_pointer_payload;
  // Whether a shared capture stream of the source runs now.
  std::function<bool(std::string_view source)> shared_source_running;
  // Notes the source's pointer-surface window for the frame grabber (none: forgotten).
  std::function<void(std::string_view source, std::optional<std::uint32_t> window)> note;
};

class PointerSurface : public std::enable_shared_from_this<PointerSurface> {
 public:
  static constexpr std::int64_t kStackingKey = 1000;

  explicit PointerSurface(PointerSurfaceConfig config);
  ~PointerSurface();

  // True when every display has a window afterwards and the render thread runs. An empty
  // map, a missing renderer, a thread that cannot start or a window that cannot be made
  // leave nothing behind and answer false. A display whose rectangle changed gets a new
  // window.
  bool start(const InkRects& displays);
  void stop();
  bool running() const;
  // A mouse event for a display of the surface (none: the pointer left it); true when
  // queued.
  bool mouse_event(std::string_view source, const std::optional<json::Value>& payload);
  // An overlay control {kind, ...}: "pointer" sets the style, "style"/"styleSelection" the
  // colour at "/style/color".
  void apply_style_control(const json::Value& control);
  bool set_values(std::map<std::string, json::Value> values);
  bool set_disabled(std::vector<std::string> ids);
  // The window over a display; none when it has none.
  std::optional<std::uint32_t> window_of(std::string_view source) const;
  // How many windows the surface has made over displays. A new window knows nothing of a
  // pointer that rests: the pointer HUD, which sends moves only when the pointer moves,
  // hands the pointer's place again when this changes. It changes only once the window's
  // display takes mouse events.
  std::uint64_t windows_made() const { return windows_made_.load(); }

  // Event-loop jobs the render thread posts.
  void present_frame(PointerFrameJob job);
  void erase_sprite(const std::string& source);
  void sync_capture_exclusion();

  // The feed sets of the running render thread; none while stopped.
  std::shared_ptr<PointerFeedSets> feed_sets() const;

 private:
  struct Running {
    PointerChannel channel;
    base::OwnedThread thread;
    std::map<std::string, std::unique_ptr<NativeSurface>, std::less<>> windows;
    InkRects rects;
    // The hand-shake with this run's render thread, which holds them until it ends: a
    // thread let go of by stop may still be at work, and a later run has sets of its own.
    std::shared_ptr<PointerFeedSets> sets;
  };
  bool send_locked(PointerMessage message);
  std::map<std::string, DisplayPlacement> placements_locked(const InkRects& rects) const;
  void sync_capture_exclusion_locked();

  PointerSurfaceConfig config_;
  mutable std::mutex mu_;
  std::optional<Running> state_;
  std::atomic<std::uint64_t> windows_made_{0};
};

// The program's pointer surface, for the page commands that reach a running one (null:
// none).
void install_pointer_surface(std::shared_ptr<PointerSurface> surface);
std::shared_ptr<PointerSurface> installed_pointer_surface();

}  // namespace orvane::native_surfaces
