// The stacking order of the program's own windows above other applications, and the
// placement of a window from a rectangle in physical pixels.
//
// Every own surface window is registered with a stacking key; a restack puts the
// registered windows at the top of the always-on-top band, highest key first, equal keys
// in registration order (the first registered on top). Keys in use: 2000 the colour
// sampler's loupe; 1000 pointer windows; 27 the crop window; 26 HUD windows; 25 overlay,
// grid and outline windows; 0 overlay and grid windows while the overlays are lowered.
//
// Safe to use from any thread; the window-manager calls run without the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "orvane/base/geometry.hpp"

namespace orvane::platform {
class SurfaceStacking;
}
namespace orvane::platform::shell {
class Window;
}

namespace orvane::surface {

inline constexpr std::int64_t kLoupeKey = 2000;
inline constexpr std::int64_t kPointerKey = 1000;
inline constexpr std::int64_t kCropKey = 27;
inline constexpr std::int64_t kHudKey = 26;
inline constexpr std::int64_t kOverlayKey = 25;
inline constexpr std::int64_t kLoweredKey = 0;

struct SurfaceLayer {
  std::uint32_t window = 0;
  std::int64_t key = 0;
  bool operator==(const SurfaceLayer&) const = default;
};

class SurfaceLayerRegistry {
 public:
  explicit SurfaceLayerRegistry(std::shared_ptr<platform::SurfaceStacking> stacking);

  // Adds the window with the key or changes its key (it keeps its place); restacks when
  // something changed. Entries of windows that a restack finds gone are dropped then.
  void register_layer(std::uint32_t window, std::int64_t key);
  void unregister_layer(std::uint32_t window);
  // A window made anew under another id: its entry takes the new id in its place, with its
  // key, and the order is applied again.
  void replace_window(std::uint32_t before, std::uint32_t now);
  // Applies the order to the screen.
  void restack();
  // Makes `window` stack directly below `anchor`, with the anchor's key; both registered.
  void order_below(std::uint32_t window, std::uint32_t anchor);
  // When a foreign window has come over a window of the highest key, puts that band back
  // on top. Answers whether it did.
  bool raise_covered_top();
  // When one of the managed windows has come over one of a higher key (the window manager
  // raises a window of its own accord: openbox a drawing overlay on a press, over the HUDs
  // whose presses it then takes), asks for the order again. Asked once until the windows
  // are seen in order again or the order is asked for otherwise, so that a manager that
  // will not take it (openbox keeps a focused full-display window over every other) is
  // not asked over and over; `pressed` (a press began since the last call) asks again, as
  // the manager may have raised a window on it after the order was put back unseen.
  // Answers whether it asked.
  bool restore_order(bool pressed = false);

  std::vector<SurfaceLayer> entries() const;
  // The registered windows in screen order, top first.
  std::vector<std::uint32_t> order() const;

 private:
  // The entries in screen order, top first.
  std::vector<SurfaceLayer> sorted() const;
  // Hands the order to the stacking.
  void send_order();
  // Shared with the restacks, which may drop gone windows after this registry has gone.
  struct Held {
    std::mutex mu;
    std::vector<SurfaceLayer> layers;
    // restore_order() asked for the order and has not seen it taken since.
    bool restore_asked = false;
  };
  std::shared_ptr<platform::SurfaceStacking> stacking_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

// A rectangle rounded for a window: halves away from zero, sizes saturated to 0 ..
// 4294967295, the corner to the signed 32-bit range; not-a-number becomes 0.
struct PlacedRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PlacedRect&) const = default;
};
PlacedRect placed_rect(const base::RealRect& rect);

// Gives a window of the shell its inner size, then its position, in physical pixels,
// each only when it differs from what the window has. Failures are dropped. Main thread.
void place_surface_window(platform::shell::Window& window, const base::RealRect& rect);

}  // namespace orvane::surface
