// Waiting, after windows were taken off the screen for a picture, until the screen shows them
// gone. Without a compositing manager the server paints what they uncover as it unmaps them
// (the windows below are redirected, so it has their contents): there is nothing to wait for.
// With one, the manager paints the screen anew once it has seen them go, and a picture read
// before that still shows them. Its painting is watched with Damage on the root window, which
// also reports what it paints into its overlay window.
//
// A frame is painted when the rectangles painted since the last one cover every withdrawn
// window's. Frames count from when the windows the manager draws them as (their frames, or
// themselves) have left the screen: the server reports that and the painting in the order they
// happened, so frames painted while they still stood are never counted, however late they are
// read. The first frame after they went may still show them: a manager that paints whole
// frames (picom on OpenGL) may have begun it before it learnt they went, and sends it after.
// The one after it never does. (A frame may come as more than one rectangle over the same
// place, all stamped by the server at one time: they count once.) So the screen is clean at the
// second frame, or at the first
// once nothing more has been painted there for a while (a manager with nothing more to paint),
// and a bound keeps a manager that paints nothing from holding the picture.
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

// A withdrawn window: the top-level window the manager draws it as, and where that showed.
struct Withdrawn {
  // 0: one not waited for (a frame the window manager left up).
  unsigned long top = 0;
  PaintArea area;
};

// The frames painted over the withdrawn windows' areas, from the windows' going and the
// rectangles painted, in the order they happened.
class RepaintTally {
 public:
  using Clock = std::chrono::steady_clock;
  // Windows with empty areas are left out.
  RepaintTally(std::vector<Withdrawn> windows, Clock::duration quiet);
  // Whether `top` is one whose going is waited for.
  bool awaits(unsigned long top) const;
  // The manager's window `top` left the screen.
  void went(unsigned long top);
  // A rectangle the manager painted, read at `at`, which the server stamped with its time
  // `stamp`; it counts once every window has gone. One frame may come as several rectangles
  // of one stamp: those after the one that made a frame are of that frame.
  void painted(const PaintArea& r, Clock::time_point at, unsigned long stamp);
  // Whether the screen shows the windows gone.
  bool clean(Clock::time_point now) const;
  // When it will be clean if nothing more is painted; none before the first frame.
  std::optional<Clock::time_point> clean_by() const;
  int frames() const { return frames_; }

 private:
  bool covered() const;

  std::vector<PaintArea> areas_;
  // The tops whose going is still to come.
  std::vector<unsigned long> going_;
  Clock::duration quiet_;
  std::vector<PaintArea> since_frame_;
  int frames_ = 0;
  Clock::time_point first_frame_{};
  unsigned long frame_stamp_ = 0;
};

// Watches the root window's painting, and its children's going, while a compositing manager
// runs; watches nothing (and `wait` answers at once) without one or without Damage. Made
// before the windows are taken off, so that nothing painted after is missed.
class RepaintWatch {
 public:
  explicit RepaintWatch(Connection& c);
  ~RepaintWatch();
  RepaintWatch(const RepaintWatch&) = delete;
  RepaintWatch& operator=(const RepaintWatch&) = delete;

  bool watching() const { return damage_ != 0; }
  // Waits until the screen shows `windows` gone, or `bound` passed (false).
  bool wait(std::vector<Withdrawn> windows, std::chrono::milliseconds bound = kRepaintBound);

 private:
  Connection& c_;
  unsigned long damage_ = 0;
  // What this connection had asked of the root window's events before.
  long root_mask_ = 0;
};

}  // namespace orvane::platform::x11
