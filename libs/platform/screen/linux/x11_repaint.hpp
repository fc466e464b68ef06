// Waiting, after windows were taken off the screen for a picture, until the screen shows them
// gone. Without a compositing manager the server paints what they uncover as it unmaps them
// (the windows below are redirected, so it has their contents): there is nothing to wait for.
// With one, the manager paints the screen anew once it has seen them go, and a picture read
// before that still shows them. Its painting is watched with Damage on the root window, which
// also reports what it paints into its overlay window.
//
// A frame is painted when the rectangles painted since the last one cover every withdrawn
// window's. The first frame after the windows went may still show them: a manager that paints
// whole frames (picom on OpenGL) may have begun it before it learnt they went, and sends it
// after. The one after it never does. So the screen is clean at the second frame, or at the
// first once nothing more has been painted there for a while (a manager with nothing more to
// paint), and a bound keeps a manager that paints nothing from holding the picture.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::platform::x11 {

// A rectangle of the screen in pixels.
struct PaintArea {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PaintArea&) const = default;
};

// How long after a frame a manager that paints another one has painted it: the frame after
// one it began before it saw the windows go comes within this (under 25 ms measured with two
// busy cores under picom on OpenGL).
inline constexpr std::chrono::milliseconds kRepaintQuiet{50};
// How long a picture waits at most for the manager.
inline constexpr std::chrono::milliseconds kRepaintBound{500};

// The frames painted over the withdrawn windows' areas, from the rectangles painted.
class RepaintTally {
 public:
  using Clock = std::chrono::steady_clock;
  // `areas` are the withdrawn windows' rectangles on the screen; empty ones are left out.
  RepaintTally(std::vector<PaintArea> areas, Clock::duration quiet);
  // A rectangle the manager painted at `at`.
  void painted(const PaintArea& r, Clock::time_point at);
  // Whether the screen shows the windows gone.
  bool clean(Clock::time_point now) const;
  // When it will be clean if nothing more is painted; none before the first frame.
  std::optional<Clock::time_point> clean_by() const;
  int frames() const { return frames_; }

 private:
  bool covered() const;

  std::vector<PaintArea> areas_;
  Clock::duration quiet_;
  std::vector<PaintArea> since_frame_;
  int frames_ = 0;
  Clock::time_point first_frame_{};
};

// Watches the root window's painting while a compositing manager runs; watches nothing (and
// `wait` answers at once) without one or without Damage. Made before the windows are taken
// off, so that nothing painted after is missed.
class RepaintWatch {
 public:
  explicit RepaintWatch(Connection& c);
  ~RepaintWatch();
  RepaintWatch(const RepaintWatch&) = delete;
  RepaintWatch& operator=(const RepaintWatch&) = delete;

  bool watching() const { return damage_ != 0; }
  // Waits until the screen shows the windows of `areas` gone, or `bound` passed (false).
  bool wait(std::vector<PaintArea> areas, std::chrono::milliseconds bound = kRepaintBound);

 private:
  Connection& c_;
  unsigned long damage_ = 0;
};

}  // namespace orvane::platform::x11
