// The lent pointer: while this machine's pointer is away on a borrower and over the display
// the borrower made for one of our lent screens, the borrower's pointer is drawn here, on a
// transparent click-through native surface covering the lent screen, with the borrower's own
// cursor sprite (or a built-in arrow when none is known).
//
// The borrower's sprites are outside input: they are decoded only within limits
// (sprites.hpp), at most 64 kept per borrower, once, when they arrive, and then shared by
// reference.
//
// Threads: placing, hiding, sprites and the cursor id may come from any thread and only swap
// small values under the state lock; painting and the surface run on the main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lent_pointer/sprites.hpp"
#include "native_surfaces/native_surface.hpp"
#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"

namespace orvane::lent_pointer {

// Above every window of ours but the colour sampler's loupe.
inline constexpr std::int64_t kLentPointerStackingKey = 1000;
inline constexpr std::size_t kMaxSpritesPerPeer = 64;

struct Placement {
  std::string screen;   // this machine's "display:N" of the lent screen
  double x = 0, y = 0;  // fractions of that display
  bool operator==(const Placement&) const = default;
};

// The sprite's top-left in points from the display's corner, for a display of `bounds`
// (physical pixels) on a surface of `scale`.
std::array<double, 2> sprite_top_left(const base::RealRect& bounds, double scale,
                                      const Placement& at, const LentSprite& sprite);

struct LentPointerServices {
  native_surfaces::SurfaceServices surfaces;
  // The rectangle of a "display:" source in physical pixels; none for any other id.
  std::function<std::optional<base::RealRect>(std::string_view source)> display_bounds;
  // Keeps the surface layers above other windows after a paint.
  std::function<void()> lift_layers;
  // The program is shutting down: nothing more is posted.
  std::function<bool()> shutting_down;
};

class LentPointer : public std::enable_shared_from_this<LentPointer> {
 public:
  static std::shared_ptr<LentPointer> create(LentPointerServices services);
  ~LentPointer();
  LentPointer(const LentPointer&) = delete;
  LentPointer& operator=(const LentPointer&) = delete;

  // Any thread.
  void place(std::string screen, double x, double y);
  void hide();
  // Hides and destroys the surface (the last lent screen closed).
  void drop();
  // The borrower's current cursor id; none clears it.
  void set_cursor(std::string peer, std::optional<std::string> cursor);
  // Decodes and keeps the sprite under its id for the peer; answers whether it was kept.
  bool store_sprite(const std::string& peer, std::string id, std::array<double, 2> size,
                    std::array<double, 2> hotspot, std::string_view png);

  // Main thread.
  void paint();
  void destroy_surface();

  // What tests look at.
  std::optional<std::uint32_t> window_id() const;
  std::optional<std::string> surface_screen() const;
  std::uint64_t paints() const;
  std::size_t sprite_count(const std::string& peer) const;

 private:
  explicit LentPointer(LentPointerServices services) : services_(std::move(services)) {}
  void schedule_paint();

  LentPointerServices services_;

  mutable std::mutex state_mu_;
  std::optional<std::string> cursor_peer_, cursor_;
  std::optional<Placement> placement_;
  std::map<std::string, std::map<std::string, std::shared_ptr<const LentSprite>>> sprites_;
  bool paint_pending_ = false;

  mutable std::mutex surface_mu_;
  std::string surface_screen_;
  std::unique_ptr<native_surfaces::NativeSurface> surface_;
  std::uint64_t paints_ = 0;
};

// The process-wide lent pointer, installed once by the program's set-up; the functions below
// do nothing until then.
void install_lent_pointer(std::shared_ptr<LentPointer> pointer);
std::shared_ptr<LentPointer> installed_lent_pointer();

void place_lent_pointer(std::string screen, double x, double y);
void hide_lent_pointer();
void drop_lent_pointer();
void set_lent_pointer_cursor(std::string peer, std::optional<std::string> cursor);
void store_lent_pointer_sprite(const std::string& peer, std::string id, std::array<double, 2> size,
                               std::array<double, 2> hotspot, std::string_view png);

}  // namespace orvane::lent_pointer
