// Layered windows of our own that draw straight onto the desktop: borderless, click-through,
// always on top and never activated, each showing one bitmap of its pixel size.
//
// The linux implementation makes an override-redirect window titled "Orvane Surface" with a
// depth-32 ARGB visual and an empty XShape input region (clicks go to what lies below). The
// pixels of a pushed rectangle go (over MIT-SHM when the server has it) into a pixmap that
// is the window's background, then are copied from it onto the window. Transparency needs a
// compositing manager (an owner of _NET_WM_CM_S<screen>, followed through the selection's notes):
// with one the window shows its premultiplied pixels whole; without one X11 would show transparent
// pixels black, so the bounding shape is cut to the pixels whose alpha is above 0, shown opaque in
// their unpremultiplied colour. A manager that starts or stops while windows are up is followed
// at once, on the event-loop thread (the connection is watched from the default GLib main
// context): each window takes the form the new state needs (its shape emptied without one, taken
// away with one) and its owner is asked to push its whole bitmap again, so that no window shows
// black where it paints nothing, nor keeps a shape of the state before.
//
// Windows are made, pushed and destroyed on one thread (the event-loop thread).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

// Left, top, right, bottom in a window's pixels.
struct PixelBox {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const PixelBox&) const = default;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // The X11 window id (what the stacking registry and the capture engine know it by).
  virtual std::uint32_t id() const = 0;
  // The monitor scale at the window's centre (1.0 when it cannot be read).
  virtual double dpi_scale() const = 0;
  // Shows `box` of `bitmap` (the window's whole bitmap: width × height premultiplied BGRA,
  // rows packed, top to bottom). With `whole` the whole bitmap is shown.
  virtual Status push(std::span<const std::uint8_t> bitmap, PixelBox box, bool whole) = 0;
  // Whether a push now would wait for the display server, still reading the pixels of the
  // pushes before (a busy server); false once it has read one of them.
  virtual bool busy() = 0;
  // Hides the window, or shows it again where it stood in the stacking order; done on the
  // display when this returns.
  virtual void set_visible(bool visible) = 0;
  // Whether a compositing manager shows the window (its pixels blended whole); without one it
  // shows only the pixels it paints, opaque.
  virtual bool composited() const = 0;
  // Called on the event-loop thread once a compositing manager started or stopped and the
  // window took its new form: the owner pushes its whole bitmap again.
  virtual void on_look_change(std::function<void()> changed) = 0;
};

class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  // A shown, empty (fully transparent) window over the rectangle in physical screen pixels.
  virtual Result<std::unique_ptr<NativeWindow>> create(std::int32_t x, std::int32_t y,
                                                       std::int32_t width, std::int32_t height) = 0;
};

// Over a connection of its own to DISPLAY; null without a display.
std::shared_ptr<NativeWindows> x11_native_windows();

// Windows in memory for tests: what each shows is kept and can be read back.
class MemoryNativeWindows : public NativeWindows {
 public:
  struct Push {
    std::uint32_t window = 0;
    PixelBox box;
    bool whole = false;
  };
  Result<std::unique_ptr<NativeWindow>> create(std::int32_t x, std::int32_t y, std::int32_t width,
                                               std::int32_t height) override;

  // ---- for tests ----
  void set_scale(double scale);
  // Every window answers `busy` with this until told otherwise.
  void set_busy(bool busy);
  // A compositing manager starts (true) or stops (false): every live window answers
  // `composited` so from now on and its owner is told (on the caller's thread). Composited
  // at first.
  void set_composited(bool composited);
  // The next `count` creations fail.
  void fail_creations(int count);
  std::vector<Push> pushes() const;
  // The rectangle of each creation asked for, failed ones included: x, y, width, height.
  std::vector<std::array<std::int32_t, 4>> creations() const;
  void clear_pushes();
  // Windows alive now, by id.
  std::vector<std::uint32_t> live() const;
  // What a live window shows (a copy of its last pushed bitmap); empty when gone.
  std::vector<std::uint8_t> shown(std::uint32_t window) const;
  bool visible(std::uint32_t window) const;

 private:
  friend class MemoryNativeWindow;
  struct Shared {
    mutable std::mutex mu;
    double scale = 1.0;
    bool busy = false;
    bool composited = true;
    int failures = 0;
    std::uint32_t next_id = 0x400001;
    std::vector<Push> pushes;
    std::vector<std::array<std::int32_t, 4>> creations;
    struct Shown {
      std::uint32_t id = 0;
      std::vector<std::uint8_t> bitmap;
      bool visible = true;
      std::function<void()> look_changed;
    };
    std::vector<Shown> windows;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace orvane::platform
