// The capture windows: one web-view window per capture being edited, each showing the page
// "capture.html" under the label "capture:<n>". Windows are hidden and reused rather than
// destroyed: closing one hides it and forgets its item, and a later open that takes the
// same label shows the hidden window again, its page already loaded. "capture:1" is made
// hidden at start-up so that the first open does not wait for a web view.
//
// `CaptureWindows` is the one registry of the process, registered as the shared object
// "CaptureWindowState". Its operations may be called from any thread; window work is
// posted to the main thread, and what runs there is marked "main thread".
//
// Events to pages: "captures:stand-down" (null) to "hud" before every open or focus;
// "capture:open" ({"item": ...}) to a window when it is given an item; "capture:pictures"
// (null) to the window of a capture after pictures were handed over for it;
// "hud:close-requested" (null) to a window whose title bar asked it to close.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_window/capture_item.hpp"
#include "capture_window/capture_window_state.hpp"
#include "capture_window/placement.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/stall_watch.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::platform::shell {
class Shell;
class Window;
}  // namespace orvane::platform::shell

namespace orvane::capture_window {

inline constexpr std::string_view kLabelPrefix = "capture:";
inline constexpr std::string_view kPage = "capture.html";
inline constexpr std::string_view kHudLabel = "hud";

// "capture:<n>".
std::string label_for(std::size_t number);

// What the capture windows ask of other parts of the program. Each is set by the part that
// owns it; an unset one is skipped.
struct Neighbours {
  // Notes the window in front before one of ours comes up, so that it can be given the
  // activation back later ("capture window opened").
  std::function<void(std::string_view reason)> note_foreground_window;
  // Gives the activation back to the noted window (main thread).
  std::function<void()> hand_back_foreground;
  // Takes the drawing overlays off the top (restore false) or puts them back (main thread).
  std::function<void(bool restore)> apply_overlay_lowering;
  // Stops host drawing when it is active and passes the change on.
  std::function<void()> suspend_host_drawing;
  // Drops the preview layers kept for a window that was destroyed.
  std::function<void(const std::string& label)> release_preview_layers;
  // The logical bounds of the display the captures HUD follows, if it follows one.
  std::function<std::optional<WindowRect>()> hud_display_area;
};

// The reasons to keep the drawing overlays off the top, one byte changed atomically. Bit
// value 1 is the overlay page's own request; bit value 2 is set while a capture window has
// the focus.
inline constexpr std::uint8_t kOverlayAskedNotOnTop = 1;
inline constexpr std::uint8_t kCaptureWindowFocused = 2;
std::atomic<std::uint8_t>& overlay_lowering_flags();

// Whether a capture window is open: set by opening a window for an item, cleared when the
// last one closes. Kept in the Hub; not stored, not announced.
bool capture_window_open(hub::Hub& hub);

class CaptureWindows : public std::enable_shared_from_this<CaptureWindows> {
 public:
  explicit CaptureWindows(std::shared_ptr<CaptureWindowState> geometry);
  CaptureWindows(const CaptureWindows&) = delete;
  CaptureWindows& operator=(const CaptureWindows&) = delete;

  // The shell the windows live in and the Hub whose flag follows them; given once at
  // start-up, before the registry is shared. Without a shell nothing is shown.
  void attach(std::shared_ptr<platform::shell::Shell> shell, std::weak_ptr<hub::Hub> hub);
  void set_neighbours(Neighbours neighbours);

  // ---- the operations of the commands ----
  // Focuses the window that shows the item's capture (its item stays as it was); else gives
  // the item the smallest free label, tells that window's page and has the window shown.
  void open(const CaptureItem& item);
  // Keeps the paths for an image capture (nothing for another kind or an empty list), opens
  // or focuses its window and tells its page that pictures wait.
  void insert_pictures(const CaptureItem& item, const std::vector<std::string>& paths);
  // The paths kept for the capture, handed over once; empty when the caller does not show
  // that capture (then nothing is taken).
  std::vector<std::string> take_pictures(const std::string& caller, std::string_view capture_id);
  // The caller's item takes the name as its title and the window a new title.
  void rename(const std::string& caller, std::string name);
  // Forgets the window's item, its pictures and its unsaved-edits flag; the window hides.
  void close(const std::string& label);
  // Whether the page of the window reports unsaved edits.
  void record_dirty(const std::string& caller, bool dirty);

  // ---- lookups ----
  std::optional<std::string> window_for(std::string_view capture_id) const;
  std::optional<CaptureItem> item_of(std::string_view label) const;
  std::vector<std::pair<std::string, CaptureItem>> entries() const;
  bool any_open() const;
  bool is_dirty(std::string_view label) const;
  std::optional<WindowRect> remembered_rect() const;

  // ---- window work ----
  // Posts the making of "capture:1", hidden.
  void prewarm();
  // Tells the HUD to stand down and brings an existing window to the front.
  void focus(const std::string& label);
  // Main thread: the window of the label, made hidden when there is none yet.
  Result<std::shared_ptr<platform::shell::Window>> create(const std::string& label);
  // Main thread: made or reused, titled, placed, shown and focused.
  void show(const std::string& label, const CaptureItem& item);
  // Main thread: saves the window's geometry and hides it; when no other capture window
  // remains, the activation goes back to where it was.
  void hide(const std::string& label, bool others_remain);
  // Main thread: size and position from the remembered rectangle or the default.
  void place(platform::shell::Window& window, const std::string& label);
  // Main thread: the window's geometry becomes the remembered rectangle and is written.
  void persist_geometry(platform::shell::Window& window);
  // The one place that moves the overlay bit: a capture window gained or lost the focus.
  void note_focus(const std::string& label, bool focused);

 private:
  std::shared_ptr<platform::shell::Shell> shell() const;
  std::shared_ptr<hub::Hub> hub() const;
  Neighbours neighbours() const;
  void post(base::stall::JobName name, std::function<void()> job) const;
  void emit_to(std::string_view label, std::string_view event, std::string payload) const;
  void set_hub_flag(bool open) const;
  std::optional<WindowRect> placement_area(const std::optional<std::pair<double, double>>& point);

  std::shared_ptr<CaptureWindowState> geometry_;  // its own mutex

  mutable std::mutex attach_mu_;
  std::weak_ptr<platform::shell::Shell> shell_;
  std::weak_ptr<hub::Hub> hub_;
  Neighbours neighbours_;

  // Nested only as windows_mu_ then pending_mu_.
  mutable std::mutex windows_mu_;
  std::map<std::string, CaptureItem, std::less<>> windows_;
  mutable std::mutex dirty_mu_;
  std::map<std::string, bool, std::less<>> dirty_;
  mutable std::mutex pending_mu_;
  std::map<std::string, std::vector<std::string>, std::less<>> pending_;
};

// The registry with the geometry remembered in "capture-window.json" of the data folder.
std::shared_ptr<CaptureWindows> load_capture_windows(const std::filesystem::path& data_dir);

}  // namespace orvane::capture_window
