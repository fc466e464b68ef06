// The ink surface: one layered, click-through window per capture source that shows an
// overlay, painting the source's ink natively instead of its overlay page. The page hands
// its scene over (present_scene) and stops painting once the answer is true; while a source
// has no window, or a hand-over fails, the page keeps painting.
//
// One lock guards the windows and the channel to the render thread. Windows are made,
// stacked and destroyed by the caller's thread (the window-work jobs on the event-loop
// thread); frames reach them through present_frame, posted by the render thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "native_surfaces/ink_render.hpp"
#include "native_surfaces/native_surface.hpp"

namespace orvane::native_surfaces {

using InkRects = std::map<std::string, base::RealRect, std::less<>>;

struct InkSurfaceConfig {
  SurfaceServices services;
  // Reasons to hold the overlays off the top; any set bit gives the windows key 0, else 25.
  std::function<std::uint8_t()> overlay_lowering;
  // Whether the source is being shared now: its ink then stays out of screen captures.
  std::function<bool(std::string_view source)> shared_source_running;
  // The visible parts of the window a source follows (none: no clipping).
  std::function<ClipList(std::string_view source)> window_track_clip;
  // The blob folder for image shapes.
  std::function<std::optional<std::filesystem::path>()> pictures_folder;
  // Tells the overlay pages again whether they have native ink.
  std::function<void()> refresh_overlay_sources;
  // Grabs a reduced picture of the screen under the source's window, for mosaic shapes.
  std::function<std::optional<BackdropPicture>(const std::string& source)> grab_backdrop;
};

class InkSurface : public std::enable_shared_from_this<InkSurface> {
 public:
  explicit InkSurface(InkSurfaceConfig config);
  ~InkSurface();

  // Makes the windows follow the sources (an empty map closes the surface).
  void sync(const InkRects& sources);
  // Re-creates a source's window over a changed rectangle.
  void move(const std::string& source, const base::RealRect& rect);
  // Puts the source's window directly below the given window; answers the window's id,
  // 0 when the source has none.
  std::uint32_t stack(std::string_view source, std::uint32_t anchor);
  void show(std::string_view source, bool visible);
  // Sends the clip of the window the source follows; true when delivered.
  bool follow_pose(std::string_view source, ClipList rects);

  // A page's scene; the answer arrives on the returned channel. `ticket` numbers the
  // hand-over, for withdraw.
  struct Handover {
    InkAnswer answer;
    std::uint64_t ticket = 0;
  };
  Handover present_scene(std::string_view source, std::optional<InkScene> scene,
                         const draw::Transform& view);
  // Takes the scene of that hand-over off the window unless a later one came since: the
  // page that was answered false paints it itself.
  void withdraw(std::string_view source, std::uint64_t ticket);
  void document_changed();
  bool active(std::string_view source) const;
  void register_layers(std::int64_t key);
  void close();
  // Event-loop job: puts a painted frame on its window (or clears it) and answers the pages.
  void present_frame(InkFrameJob job);

  const SurfaceServices& services() const { return config_.services; }
  // The key the windows get now: 25, or 0 while the overlays are held off the top.
  std::int64_t stacking_key() const;

 private:
  struct Running {
    InkChannel channel;
    base::OwnedThread thread;
    std::map<std::string, std::unique_ptr<NativeSurface>, std::less<>> windows;
    InkRects rects;
  };
  bool send_locked(InkMessage message);
  std::map<std::string, InkDisplaySize> display_sizes_locked() const;
  void start_locked();
  bool start_backdrop(const std::string& source);

  InkSurfaceConfig config_;
  mutable std::mutex mu_;
  std::optional<Running> state_;
  std::map<std::string, std::uint64_t, std::less<>> tickets_;
  std::mutex backdrop_mu_;
  std::map<std::string, base::OwnedThread> backdrop_workers_;
};

}  // namespace orvane::native_surfaces
