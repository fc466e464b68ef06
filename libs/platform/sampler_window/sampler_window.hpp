// A borderless window covering the screen with a still picture of the desktop, for
// picking a point of it: it reads the desktop, shows the picture (and what is painted
// over it) under a crosshair pointer, keeps itself in front with the keyboard focus, and
// reports the pointer, clicks, keys and focus changes as events. The linux implementation
// does this with Xlib on a display connection of its own; the memory one shows into a
// buffer and delivers the events a test posts. Used by one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

// A still picture of the desktop: blue, green, red, unused per pixel, rows top to bottom
// and packed, and where it lies on the virtual screen.
struct DesktopPicture {
  std::vector<std::uint8_t> bgrx;
  std::int32_t origin_x = 0, origin_y = 0;
  std::int32_t width = 0, height = 0;
};

struct SamplerPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const SamplerPoint&) const = default;
};

struct SamplerRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const SamplerRect&) const = default;
};

struct SamplerEvent {
  enum class Kind {
    shown,       // the window is on the screen
    exposed,     // `area` must be painted again
    moved,       // the pointer is at `at` (window position)
    pressed,     // `button` (1 left, 2 middle, 3 right...) pressed at `at`
    escape,      // the Escape key was pressed
    focused,     // the window took the keyboard focus
    focus_lost,  // another window took the keyboard focus from it
    ended,       // the window or its display connection is gone
  };
  Kind kind = Kind::shown;
  SamplerPoint at;
  SamplerRect area;
  int button = 0;
  bool operator==(const SamplerEvent&) const = default;
};

class SamplerWindow {
 public:
  virtual ~SamplerWindow() = default;
  // The whole desktop as it is now.
  virtual Result<DesktopPicture> read_desktop() = 0;
  // The screen's horizontal DPI; none when it cannot be read.
  virtual std::optional<std::int32_t> dpi() = 0;
  // Where the pointer is on the screen; none when it cannot be read.
  virtual std::optional<SamplerPoint> pointer() = 0;
  // Opens the window over `picture`'s place on the screen, showing it, and answers the
  // window's id. `class_name` names the window class.
  virtual Result<std::uint32_t> show(const DesktopPicture& picture, const std::string& title,
                                     const std::string& class_name) = 0;
  // Raises the window and takes the keyboard (focus and grab) when another window has it.
  virtual void keep_in_front() = 0;
  // Shows `area` of `frame` (a BGRX picture of the window's size, rows packed) in the
  // window, clipped to it.
  virtual void paint(std::span<const std::uint8_t> frame, SamplerRect area) = 0;
  // The next event, waiting up to `wait`; none when nothing came.
  virtual std::optional<SamplerEvent> next_event(std::chrono::milliseconds wait) = 0;
};

// On the display named by DISPLAY. Fails with "no X display to sample" when none can be
// opened.
Result<std::unique_ptr<SamplerWindow>> x11_sampler_window();

// A made-up desktop; the window is a buffer that keeps what is painted into it.
class MemorySamplerWindow : public SamplerWindow {
 public:
  static constexpr std::uint32_t kWindowId = 0x5a3;

  explicit MemorySamplerWindow(DesktopPicture desktop, std::optional<std::int32_t> dpi = 96);

  void set_pointer(std::optional<SamplerPoint> at);
  // Makes reading the desktop or showing the window fail with that text.
  void fail_read(std::string text);
  void fail_show(std::string text);
  // Delivered, in order, by `next_event`; may be called from another thread.
  void post(SamplerEvent event);

  // The window's content as painted so far (empty before `show`).
  std::vector<std::uint8_t> content() const;
  std::optional<std::string> class_name() const;
  int raises() const;
  std::vector<SamplerRect> paints() const;

  Result<DesktopPicture> read_desktop() override;
  std::optional<std::int32_t> dpi() override;
  std::optional<SamplerPoint> pointer() override;
  Result<std::uint32_t> show(const DesktopPicture& picture, const std::string& title,
                             const std::string& class_name) override;
  void keep_in_front() override;
  void paint(std::span<const std::uint8_t> frame, SamplerRect area) override;
  std::optional<SamplerEvent> next_event(std::chrono::milliseconds wait) override;

 private:
  mutable std::mutex mu_;
  std::condition_variable posted_cv_;
  DesktopPicture desktop_;
  std::optional<std::int32_t> dpi_;
  std::optional<SamplerPoint> pointer_;
  std::string read_failure_, show_failure_;
  std::deque<SamplerEvent> posted_;
  std::vector<std::uint8_t> content_;
  std::int32_t width_ = 0, height_ = 0;
  std::optional<std::string> class_name_;
  int raises_ = 0;
  std::vector<SamplerRect> paints_;
};

}  // namespace orvane::platform
