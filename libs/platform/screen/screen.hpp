// The screen as the display server describes it: monitors and their layout, top-level
// windows, and the pixels of a display area or of one window.
//
// The linux implementation talks to X11: monitors through RandR, windows through the
// desktop-standard root properties, display pixels from the root window through MIT-SHM,
// window pixels through Composite (a window's own contents, also when covered) and the
// pointer through XFixes. The memory implementation serves a made-up desktop for tests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/pixels/buffer.hpp"

namespace orvane::platform {

// A rectangle in pixels of the virtual screen; x and y are the top-left corner.
using ScreenRect = base::IntRect;

// One monitor in the order the display server lists them.
struct MonitorEntry {
  std::uint32_t handle = 0;  // the monitor's id (on X11 the atom of its RandR name)
  std::string device_name;   // the monitor's name ("DP-1", "screen")
  ScreenRect rect;
  bool operator==(const MonitorEntry&) const = default;
};

// One active display: the monitor's name, the friendly name of the screen behind it (its
// EDID name; may be empty) and its device path, from which its display number is made.
// On X11 the device path is the RandR output name, or the monitor's own name when the
// monitor has no output (a monitor set up with `xrandr --setmonitor ... none`).
struct DisplayPath {
  std::string gdi_name;
  std::string friendly_name;
  std::string device_path;
  bool operator==(const DisplayPath&) const = default;
};

// One record of the monitor layout: its rectangle, its id and the part of it that
// windows may use (the desktop's work area within the monitor).
struct MonitorLayout {
  ScreenRect rect;
  std::uint32_t handle = 0;
  ScreenRect work_area;
  bool operator==(const MonitorLayout&) const = default;
};

// A top-level window of an application.
struct TopLevelWindow {
  std::uint32_t id = 0;            // the client window
  std::string title;               // empty when it has none
  std::uint32_t process_id = 0;    // 0 when the window does not tell
  std::optional<std::string> app;  // the stem of its program's file name
  ScreenRect rect;                 // the outer rectangle, frame included
  bool viewable = false;           // mapped and drawn
  bool minimised = false;          // iconic or hidden
  bool tool = false;               // a utility, toolbar, menu, tooltip or similar window
  bool shell = false;              // the desktop or a panel of the desktop
  double opacity = 1.0;            // 0 … 1
  bool operator==(const TopLevelWindow&) const = default;
};

// The geometry of one window: its outer rectangle, its owner and whether it is shown.
struct WindowPlace {
  ScreenRect rect;
  std::uint32_t process_id = 0;
  bool visible = false;  // viewable and not minimised
};

// A picture in memory: four bytes per pixel (blue, green, red, alpha), rows packed.
struct Picture {
  pixels::PixelBuffer bgra;  // may be lent by the reader's pool of frames
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Every pixel is opaque and its fourth byte is the display's padding, which may hold
  // anything (only where the read asked for it with GrabArea::keep_padding).
  bool padded = false;
};

// What to read: a display area (in screen pixels) or an area of one window (relative
// to its outer rectangle), with or without the pointer.
struct GrabArea {
  enum class Kind { display, window };
  Kind kind = Kind::display;
  std::uint64_t handle = 0;  // the monitor (display) or the window
  ScreenRect area;
  bool cursor = false;  // displays only
  // For a reader whose receiver reads no alpha: a display without one (depth 24) is
  // handed over as the server wrote it, its fourth bytes padding (Picture::padded), in
  // place of a second pass over every pixel to set them.
  bool keep_padding = false;
  // Windows only: each read takes the whole window as it is then (its outer rectangle at
  // that moment), so that the pictures follow the window's size; `area` gives only the size
  // it had when the reader was opened.
  bool whole_window = false;
  // For a stream reader whose receiver wants only pictures that differ: a read after the
  // first answers `unchanged` while nothing on the area was drawn since the last picture
  // (ScreenReader::wait_for_change waits for a drawing). Without the pointer only.
  bool changes_only = false;
};

// The texts of the screen's failures, the same in every implementation.
inline constexpr char kCropFailedText[] = "Failed to crop buffer";
inline constexpr char kMonitorsFailedText[] = "Failed to enumerate monitors";
inline constexpr char kWindowsFailedText[] = "Failed to enumerate windows";

// The outcome of one read.
struct ReadResult {
  enum class Outcome {
    picture,      // `picture` holds the area
    skipped,      // no picture this time (`error` says why); the next read may give one
    gone,         // the window is gone; no read will give a picture again
    unavailable,  // this system takes no single pictures outside a stream
    unchanged,    // nothing was drawn on the area since the last picture (changes_only)
  };
  Outcome outcome = Outcome::skipped;
  Picture picture;
  std::string error;
};

// Reads one area again and again. Each reader has a connection of its own, so a reader
// may run on any one thread at a time without locking (`interrupt` excepted).
//
// A display is read only where it was drawn on since a picture was last read into the same
// memory: the reader follows what the server draws (XDamage) and keeps the few pictures it
// lends out up to date row by row, so a still display costs the server nothing to read.
class ScreenReader {
 public:
  virtual ~ScreenReader() = default;
  virtual ReadResult read() = 0;
  // Waits until something was drawn on the area since the last picture (true), the
  // deadline passed or `interrupt` was called (false). A reader that cannot tell, or one not
  // asked for changes only, answers true at once.
  virtual bool wait_for_change(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return true;
  }
  // Ends a wait_for_change of another thread (and the next one, when none waits now).
  virtual void interrupt() {}
};

class ScreenSystem {
 public:
  virtual ~ScreenSystem() = default;

  // Whether the screen can be read at all (a display server is reachable).
  virtual bool available() = 0;

  // ---- monitors ----
  // Fails with "Failed to enumerate monitors" when the monitors cannot be read.
  virtual Result<std::vector<MonitorEntry>> monitors() = 0;
  // Empty when the display configuration cannot be read.
  virtual std::vector<DisplayPath> display_paths() = 0;
  // Empty when the monitors cannot be read.
  virtual std::vector<MonitorLayout> layout() = 0;
  // The scale factor of the monitor under a point (screen pixels), or none when no
  // monitor lies there.
  virtual std::optional<double> scale_at(double x, double y) = 0;
  // Moves the monitor of that name to (x, y); false when it cannot be moved.
  virtual bool set_monitor_position(std::string_view name, std::int32_t x, std::int32_t y) = 0;

  // ---- windows ----
  // The top-level windows of applications, topmost first, at most `max`. Fails with
  // "Failed to enumerate windows" when the window list cannot be read.
  virtual Result<std::vector<TopLevelWindow>> windows(std::size_t max) = 0;
  // The record of one top-level window, or none when it is not one (or is gone).
  virtual std::optional<TopLevelWindow> window(std::uint32_t id) = 0;
  // Whether the id names an existing window.
  virtual bool window_exists(std::uint32_t id) = 0;
  virtual std::optional<WindowPlace> window_place(std::uint32_t id) = 0;

  // ---- pixels ----
  // A reader for one area, for a stream.
  virtual Result<std::unique_ptr<ScreenReader>> open_reader(const GrabArea& area) = 0;
  // One picture of an area, read at once.
  virtual ReadResult grab(const GrabArea& area) = 0;
  // Lets go of what single pictures keep for the next one (a display's picture in shared
  // memory, 8 MB at 1080p) once no picture has taken it for `unused_for`. Where nothing is
  // kept there is nothing to do.
  virtual void let_go_of_spare_pictures(std::chrono::steady_clock::duration unused_for) {
    (void)unused_for;
  }

  // One picture of a display area composed from the windows' own contents, leaving out
  // the given windows (and their frames) without hiding anything on the screen.
  // `unavailable` where windows cannot be read that way; the caller then hides them.
  virtual ReadResult compose(const ScreenRect& area,
                             const std::vector<std::uint32_t>& leave_out) = 0;

  // ---- our own windows ----
  // Hides those of the windows that are shown and answers which it hid.
  virtual std::vector<std::uint32_t> withdraw_windows(const std::vector<std::uint32_t>& ids) = 0;
  // Shows windows hidden by withdraw_windows again.
  virtual void restore_windows(const std::vector<std::uint32_t>& ids) = 0;
};

// The X11 display named by DISPLAY, shared by the whole process. While it lives it keeps
// the top-level windows redirected (Composite, automatic), so that a window's own
// contents can be read also where other windows cover it.
std::shared_ptr<ScreenSystem> x11_screen_system();

// ---- a made-up desktop, for tests and for systems without a screen ----

// Monitors and windows set by the caller. A display picture shows a background whose
// pixel at screen position (x, y) has blue = x mod 256, green = y mod 256 and red = the
// number of the read mod 256 (so that successive pictures differ), with the windows
// painted over it in their colours, bottom to top; hidden and withdrawn windows are not
// painted. A window picture is the window's colour. The pointer, when asked for, is a
// 4 x 4 white square at the pointer position. A still screen (set_still) keeps the number
// of the read where it is: its pictures change only with the windows or a `repaint`, and a
// reader asked for changes only answers `unchanged` in between.
class MemoryScreen : public ScreenSystem {
 public:
  struct Monitor {
    MonitorEntry entry;
    DisplayPath path;  // gdi_name empty: the monitor has no active path
    double scale = 1.0;
    std::optional<ScreenRect> work_area;  // the whole monitor when not given
  };
  struct Window {
    TopLevelWindow info;
    std::array<std::uint8_t, 4> bgra{0, 0, 0, 255};
  };

  MemoryScreen() = default;
  // One monitor "MEMORY-1" of that size at (0, 0).
  static std::shared_ptr<MemoryScreen> with_display(std::int32_t width, std::int32_t height);

  void set_available(bool on);
  void set_monitors(std::vector<Monitor> monitors);
  void set_windows(std::vector<Window> windows);  // topmost first
  // Makes the monitor and window listings fail until cleared with an empty text.
  void fail_monitors(std::string text);
  void fail_windows(std::string text);
  // Single pictures answer `unavailable`, as on systems that only stream.
  void set_single_pictures(bool on);
  // Single pictures take this long to answer, as from a busy display server.
  void set_grab_delay(std::chrono::milliseconds delay);
  void set_pointer(std::int32_t x, std::int32_t y);
  // Windows currently withdrawn.
  std::vector<std::uint32_t> withdrawn() const;
  // Whether compose answers (else `unavailable`).
  void set_compose(bool on);
  // How many reads (single pictures and readers) have been answered.
  std::uint64_t reads() const;
  // Whether the picture stays as it is between reads (see above).
  void set_still(bool on);
  // Something is drawn: the next picture differs from the last.
  void repaint();

  bool available() override;
  Result<std::vector<MonitorEntry>> monitors() override;
  std::vector<DisplayPath> display_paths() override;
  std::vector<MonitorLayout> layout() override;
  std::optional<double> scale_at(double x, double y) override;
  bool set_monitor_position(std::string_view name, std::int32_t x, std::int32_t y) override;
  Result<std::vector<TopLevelWindow>> windows(std::size_t max) override;
  std::optional<TopLevelWindow> window(std::uint32_t id) override;
  bool window_exists(std::uint32_t id) override;
  std::optional<WindowPlace> window_place(std::uint32_t id) override;
  Result<std::unique_ptr<ScreenReader>> open_reader(const GrabArea& area) override;
  ReadResult grab(const GrabArea& area) override;
  // As a display picture with the windows left out painted nowhere.
  ReadResult compose(const ScreenRect& area, const std::vector<std::uint32_t>& leave_out) override;
  std::vector<std::uint32_t> withdraw_windows(const std::vector<std::uint32_t>& ids) override;
  void restore_windows(const std::vector<std::uint32_t>& ids) override;

  // What a reader of this screen answers (single pictures switched off or not).
  ReadResult grab_for_reader(const GrabArea& area);
  // How many times the screen changed (a still screen's changes); readers that want only
  // changes compare it with the one of their last picture.
  std::uint64_t changes() const;
  // Waits until changes() differs from `seen`, the deadline passes or `*interrupted` is
  // set (and the screen's waiters woken with wake_waiters).
  bool wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>* interrupted);
  void wake_waiters();

 private:
  ReadResult read_locked(const GrabArea& area, const std::vector<std::uint32_t>& leave_out = {});

  mutable std::mutex mu_;
  bool available_ = true;
  bool single_pictures_ = true;
  std::chrono::milliseconds grab_delay_{0};
  bool compose_ = true;
  std::vector<Monitor> monitors_;
  std::vector<Window> windows_;
  std::vector<std::uint32_t> withdrawn_;
  std::string monitor_failure_;
  std::string window_failure_;
  std::int32_t pointer_x_ = 0;
  std::int32_t pointer_y_ = 0;
  std::uint64_t reads_ = 0;
  bool still_ = false;
  std::uint64_t changes_ = 0;  // of a still screen
  std::uint64_t painted_ = 0;  // the number of the read its background shows
  std::condition_variable changed_;
};

}  // namespace orvane::platform
