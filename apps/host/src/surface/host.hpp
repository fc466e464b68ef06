// The surface host: the program's own surface windows over the capture sources and the
// host side of drawing on the screen.
//
// - Overlay windows: every source in the overlay set carries an overlay window
//   ("overlay:<source>", page "overlay.html"), a grid window ("overlay-grid:<source>")
//   while a drawing tool is active, and a pointer window ("overlay-pointer:<source>")
//   while the pointer style is not "os"; laid over the source's rectangle, stacked by key
//   (25, 0 while lowered, 1000 for pointer windows), click-through unless a drawing tool
//   is chosen. The set is worked out in one place, `refresh_overlay_sources`.
// - Record and scroll outlines over a display while a recording or scrolling capture
//   runs.
// - Attach hints, the stale-ladder notices, the scroll guide and the overlay controls.
// - Host drawing control: `set_draw_tool`, `draw_control`, `hud_displays` and the
//   "overlay-active" poller that makes the drawing follow the pointer across displays.
//
// Native surfaces (ink, grid, pointer, outline) come in through the hooks of the config;
// where one is unset or answers "not running", the pages draw.
//
// Threads: window work is posted to the window-work queue and runs on the main thread;
// the tables here each have their own lock, never held across a window call or a send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"
#include "platform/window_events/window_events.hpp"
#include "surface/attach_hint.hpp"
#include "surface/host_drawing.hpp"
#include "surface/layers.hpp"
#include "surface/lifecycle.hpp"
#include "surface/neighbours.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::runtime {
class LatestJob;
class Runtime;
}  // namespace orvane::runtime
namespace orvane::platform {
class SurfaceStacking;
}
namespace orvane::screen_capture {
class Displays;
}

namespace orvane::surface {

class SurfaceLayerRegistry;
class WindowWork;

// Emits "drawing:changed" with {"enabled": the host's drawing switch} (an absent setting
// counts as off); listeners read what they show again.
void emit_drawing_changed(hub::Hub& hub);

using SourceRect = base::RealRect;
using SourceSet = std::map<std::string, SourceRect, std::less<>>;
using BoundsLookup = std::function<std::optional<SourceRect>(std::string_view source)>;

// What decides which sources carry an overlay.
struct OverlayInputs {
  HostDrawState state = HostDrawState::off;
  std::string pointer_style = "os";
  std::optional<std::string> viewed;
  std::vector<std::string> displays;         // the listed displays, in their order
  std::vector<std::string> drawing_sources;  // sources holding a drawing, sorted
  std::vector<std::string> leased;           // sources held by clients
};
// The overlay set: every listed display while drawing is on (idle counts) or the pointer
// style is not "os" (unless a window is viewed), the viewed source, the displays holding
// a drawing (unless a window is viewed) and the held sources; each with its rectangle,
// ids without one left out.
SourceSet overlay_source_set(const OverlayInputs& inputs, const BoundsLookup& bounds);

struct SurfaceHostConfig {
  std::shared_ptr<platform::shell::Shell> shell;
  std::string origin;  // of the program's pages
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<platform::SurfaceStacking> stacking;
  std::shared_ptr<screen_capture::Displays> displays;
  // The Hub once it is registered; null before.
  std::function<std::shared_ptr<hub::Hub>()> hub;
  // Adds (true) or removes a window of ours from those one-shot grabs leave out.
  std::function<void(std::uint32_t window, bool excluded)> exclude_from_capture;
  // Whether a shared capture stream of the source runs now.
  std::function<bool(std::string_view source)> shared_source_running;
  // Reasons kept elsewhere to hold the overlays off the top (the pages' own request and
  // open capture windows); any set bit lowers them like set_overlay_lowered does.
  std::function<std::uint8_t()> overlay_lowering;
  // Runs on the main thread after each host drawing sync (shortcuts, tray).
  std::function<void()> after_drawing_sync;
  std::chrono::milliseconds readiness_timeout{20000};
  // Scripts for the pages of the surface windows built here, after the readiness script.
  std::vector<std::string> surface_scripts;
  // Whether the "overlay-active" poller starts with the first refresh.
  bool start_poller = true;
  // Opens the signal of the pointer's moves and presses, on the poller's thread: with it the
  // poller sleeps while the pointer rests instead of reading it on a clock. Unset or none:
  // the poller reads the pointer on a clock.
  std::function<std::shared_ptr<platform::DesktopSignal>()> pointer_signal;
  // The native ink windows: made to follow the overlay sources on each window sync (main
  // thread), asked whether a source has one, and stacked directly below the source's
  // overlay window (the stacking answers the ink window, 0 when there is none). Unset: the
  // overlay pages paint their ink.
  std::function<void(const SourceSet& sources)> sync_native_ink;
  std::function<bool(std::string_view source)> native_ink_active;
  std::function<std::uint32_t(std::string_view source, std::uint32_t overlay_window)>
      stack_native_ink;
  // Shows or hides a source's native ink window alone, at once (the display has done it when
  // this returns).
  std::function<void(std::string_view source, bool visible)> show_native_ink;
  // The native grid windows over the displays while drawing is armed: the sync answers
  // whether every display got one (else the "overlay-grid:" pages stay), close gives them up,
  // stack puts one directly below the given window (the display's native ink window, else
  // its overlay window). The cursor and the attach hint answer whether the native grid took
  // them; when not, the grid page gets them.
  std::function<bool(const SourceSet& displays)> sync_native_grid;
  std::function<void()> close_native_grid;
  std::function<void(std::string_view source, std::uint32_t overlay_window)> stack_native_grid;
  std::function<bool(std::string_view source, std::optional<std::pair<double, double>> at)>
      native_grid_cursor;
  std::function<bool(std::string_view source, const std::optional<AttachHintPayload>& hint)>
      native_grid_hint;
  // The native record and scroll outlines: the start answers whether the outline is drawn
  // natively (else the web window draws it); removal goes by label prefix; scroll guides
  // follow the running scroll outline.
  std::function<bool(const std::string& label, const SourceRect& display, bool record,
                     const json::Value& payload)>
      start_native_outline;
  std::function<void(std::string_view prefix)> remove_native_outlines;
  std::function<void(const json::Value& guide)> native_outline_guide;
  // The native pointer windows over the displays while the pointer style is not "os": the
  // start answers whether every display got one (else the "overlay-pointer:" pages stay),
  // stop gives them up; overlay controls reach them too.
  std::function<bool(const SourceSet& displays)> start_native_pointer;
  std::function<void()> stop_native_pointer;
  std::function<void(const json::Value& control)> native_pointer_control;
  // The native ink and grid windows of a source follow its overlay window: a new stacking
  // key for all of them, a new rectangle, shown or hidden (main thread).
  std::function<void(std::int64_t key)> native_overlay_layers;
  std::function<void(const std::string& source, const SourceRect& rect)> native_overlay_move;
  std::function<void(const std::string& source, bool visible)> native_overlay_show;
};

class SurfaceHost : public std::enable_shared_from_this<SurfaceHost> {
 public:
  static std::shared_ptr<SurfaceHost> create(SurfaceHostConfig config);
  ~SurfaceHost();

  Surfaces& surfaces() const { return *surfaces_; }
  SurfaceLayerRegistry& layers() const { return *layers_; }
  platform::shell::Shell& shell() const { return *config_.shell; }
  // Queues window work for the main thread, in posting order.
  Status post_window_work(base::stall::JobName name, std::function<void()> job);

  // ---- rectangles of sources ----
  std::optional<SourceRect> display_bounds_of_source(std::string_view source) const;
  std::optional<SourceRect> window_bounds_of_source(std::string_view source) const;
  std::optional<SourceRect> bounds_of_source(std::string_view source) const;
  // The source a remote viewer watches now; none while nobody views one.
  std::optional<std::string> viewed_source() const;
  // The listed displays' ids, in the screen's order.
  std::vector<std::string> display_ids() const;
  // "display:N" of the monitor holding (0, 0); none when no monitor holds it.
  std::optional<std::string> primary_display_id() const;

  // ---- own-surface capture policy ----
  bool surfaces_may_be_captured() const;
  void apply_surface_capture_policy(platform::shell::Window& window, std::string_view name);
  void set_surface_capture_exclusion(platform::shell::Window& window, bool exclude);

  // ---- overlay windows ----
  // Asks for the overlay set to be worked out again and the windows synced to it: on the
  // runtime's blocking pool (the set asks the display server where the sources are), the
  // latest once more after a burst of asks; at once without a runtime.
  void refresh_overlay_sources();
  // The cursor grid's switch was set: the poller reads it again (it keeps what it read).
  void note_cursor_grid_changed() { cursor_grid_ = -1; }
  // The window sync of one set (main thread).
  void sync_overlay_windows(const SourceSet& sources, bool editable, bool armed, bool pointer);
  void ensure_source_overlay(const std::string& source, const SourceRect& rect);
  SourceSet overlay_sources() const;
  // A client's hold on the overlay of a source: while any hold exists the source is in the
  // overlay set. Dropping the hold releases it.
  class OverlayHold {
   public:
    OverlayHold(std::weak_ptr<SurfaceHost> host, std::string source)
        : host_(std::move(host)), source_(std::move(source)) {}
    ~OverlayHold();
    OverlayHold(const OverlayHold&) = delete;
    OverlayHold& operator=(const OverlayHold&) = delete;
    const std::string& source() const { return source_; }

   private:
    std::weak_ptr<SurfaceHost> host_;
    std::string source_;
  };
  // Takes a hold and has the source's overlay window made or placed on the window-work
  // thread, without waiting for it; `made` is called there once it is (a window source that
  // does not exist is only counted). Holds taken while the source's window work is still
  // queued share that work.
  std::unique_ptr<OverlayHold> acquire_source_overlay(const std::string& source,
                                                      std::function<void()> made = {});
  // A tracked window moved (main thread): its overlay and grid follow it.
  void follow_tracked_window(const std::string& source, const SourceRect& rect);
  // A tracked window was shown or hidden (main thread).
  void show_tracked_window_overlays(const std::string& source, bool visible);
  // Sets or clears bits of the reasons to keep the overlays off the top.
  void set_overlay_lowered(std::uint8_t bits, bool on);
  // While a hold is on, no overlay takes the pointer or the wheel (a scrolling capture moves
  // the document under them); the drawing state itself stays. Holds count; returns once the
  // overlays follow the change (at most a second later). Not on the main thread.
  void hold_overlay_input(bool on);
  void apply_overlay_lowering(bool topmost);  // main thread
  // Keeps each HUD window above the drawing overlay of its display by a relation the window
  // manager keeps whoever has the focus (marco raises the overlay at a press and takes no
  // order from a program that is not the active window's), while the overlays are on top;
  // none while they are lowered. Main thread.
  void keep_above_overlays();

  // ---- events and controls ----
  void emit_overlay_control(const json::Value& payload);
  void send_control_to_drawing_overlay(const json::Value& payload);
  json::Value overlay_pointer_payload() const;
  std::optional<std::string> source_under_cursor() const;
  std::optional<json::Value> scroll_guide_payload() const;
  void emit_scroll_guide(const json::Value& guide);

  // ---- outlines ----
  void show_record_outline(const std::string& source, const json::Value& frame);
  void close_record_outline();
  void show_scroll_outline(const std::string& source, const json::Value& guide);
  void close_scroll_outline();
  std::optional<json::Value> record_frame() const;

  // Tells every crop window but `crop_label` ("crop:<source>") to drop its selection
  // (main thread).
  void deselect_other_crop_windows(const std::string& crop_label);
  // The answer of `attach_targets`: {"captureRect", "root", "axReady"}, read afresh
  // (blocking; not on the main thread).
  json::Value pull_attach_targets(const std::string& source);

  // ---- attach hints ----
  void store_attach_hint(const std::string& source, std::optional<AttachHintPayload> hint);
  std::optional<AttachHintPayload> attach_hint_of(const std::string& source) const;
  void mark_attach_stale(std::optional<std::string> source,
                         std::optional<std::vector<std::uint32_t>> windows);

  // ---- host drawing control ----
  void apply_draw_tool(const std::string& tool);
  void forward_draw_control(const json::Value& payload);
  // Reads only the display service (its own X connection and lock): any thread may ask.
  json::Value list_hud_displays() const;
  void sync_host_drawing();
  void clear_all_host_ink();
  // Drawing on with the pen at the display under the pointer (the drawing source stays
  // when the pointer is on no listed display): sync, the tool to every overlay,
  // "drawing:changed".
  void begin_host_drawing();
  // Drawing off, no drawing source: sync and "drawing:changed"; no overlay control.
  void end_host_drawing();
  // Idle: the pen (sync and the tool to the overlays when that changed anything); off:
  // begin; drawing: end.
  void toggle_host_drawing_pen();
  // Off: begin; any other state: end.
  void toggle_host_drawing_on_off();
  // The pointer style "os" (its change is not announced), then end.
  void close_host_drawing();
  // Clears the drawing of every source, then end.
  void discard_host_drawing();
  // Stores the pointer style; when it changed: sync, then the pointer and the tool read
  // back to every overlay.
  void set_draw_pointer(const std::string& pointer);
  // The DPI scale of the monitor under a point (screen pixels); none when no monitor is
  // there or its scale is unknown.
  std::optional<double> monitor_scale_at_point(double x, double y) const;

  // What the "overlay-active" poller keeps between its turns.
  struct PollerState {
    std::optional<std::string> followed;        // the source drawing last followed
    std::map<std::string, std::string> placed;  // HUD panel label -> display moved to
    std::chrono::steady_clock::time_point last_sync = std::chrono::steady_clock::now();
    // What each page was last told of the pointer (label and event -> payload), for the
    // overlay set it was told under; and what the native grid was last told and answered.
    std::map<std::string, std::string> told;
    std::map<std::string, SourceRect, std::less<>> told_sources;
    std::optional<std::pair<std::string, std::optional<std::pair<double, double>>>> grid_told;
    bool grid_native = false;
    bool pressed = false;  // a mouse button was down at the last turn while drawing was on
    // What the last full turn began from: a turn that finds the same (the pointer where it
    // was, nothing of drawing, the overlays or the panels changed) has nothing to do.
    struct Inputs {
      double x = 0, y = 0;
      std::optional<std::string> viewed;
      SourceSet sources;
      std::vector<HudWindowState> states;
      HostDrawState draw = HostDrawState::off;
      std::optional<std::string> draw_source;
      bool grid = true;
      bool operator==(const Inputs&) const = default;
    };
    std::optional<Inputs> rested;
    // Turns in a row that found the same as the last full turn.
    int still_turns = 0;
    // The last turn found drawing off and no panel following the pointer.
    bool off = false;
    // The last turn found host drawing on.
    bool drawing = false;
  };
  // One turn of the poller; answers how long to sleep before the next.
  std::chrono::milliseconds poller_turn(PollerState& state);

 private:
  void put_ink_away(const std::string& source, bool away);
  // What the window sync last gave each surface window (main thread only), so that a pass
  // that finds nothing changed asks nothing of the windows.
  struct Applied {
    std::weak_ptr<platform::shell::Window> window;
    std::optional<bool> click_through;
    std::optional<PlacedRect> rect;  // kept only while the window was shown there
  };
  std::map<std::string, Applied, std::less<>> applied_;
  Applied& applied_to(const std::shared_ptr<platform::shell::Window>& window);
  // Sets the pointer handling unless the window has it from an earlier call; answers
  // whether it asked the window.
  bool set_click_through_once(const std::shared_ptr<platform::shell::Window>& window, bool on);
  // Places the window over the rectangle, shows it once its page is ready and stacks it
  // with the key; a shown window already placed there is only stacked (which changes
  // nothing when its key did not).
  void place_and_show(const std::shared_ptr<platform::shell::Window>& window,
                      const SourceRect& rect, std::int64_t key);
  explicit SurfaceHost(SurfaceHostConfig config);
  std::shared_ptr<hub::Hub> hub() const;
  HostDrawing* drawing() const;
  void emit(const std::string& label, std::string_view event, const json::Value& payload);
  std::shared_ptr<platform::shell::Window> build_surface(const std::string& label,
                                                         const std::string& page,
                                                         const std::string& title,
                                                         const SourceRect& rect,
                                                         std::string_view log_prefix);
  void register_layer(platform::shell::Window& window, std::int64_t key);
  void open_outline(bool record, const std::string& source, const SourceRect& rect);
  void close_outline_windows(std::string_view prefix);
  std::int64_t overlay_key() const;
  std::optional<std::string> display_id_at_rect_center(const SourceRect& rect) const;
  std::optional<std::string> display_id_at_point(double x, double y) const;
  void run_poller(const base::CancelToken& stop);

  SurfaceHostConfig config_;
  std::shared_ptr<SurfaceLayerRegistry> layers_;
  std::shared_ptr<Surfaces> surfaces_;
  std::unique_ptr<WindowWork> work_;

  mutable std::mutex sources_mu_;
  SourceSet overlay_sources_;
  std::mutex sent_editable_mu_;
  std::map<std::string, bool, std::less<>> sent_editable_;
  std::mutex sent_native_ink_mu_;
  std::map<std::string, bool, std::less<>> sent_native_ink_;
  // The sources whose ink window is put away while their overlay takes the pointer (main
  // thread only).
  std::set<std::string, std::less<>> ink_put_away_;
  std::atomic<std::uint8_t> lowering_{0};
  std::atomic<int> input_holds_{0};
  std::atomic<int> cursor_grid_{-1};  // the grid's switch as last read; -1: to be read
  std::mutex holds_mu_;
  std::map<std::string, std::uint64_t, std::less<>> hold_counts_;
  // The sources whose overlay work is queued, each with the calls waiting for it.
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> overlays_making_;
  // Makes or places the held source's overlay (when `make`), then calls those waiting.
  void make_held_overlay(const std::string& source, bool make);

  mutable std::mutex outline_mu_;
  std::optional<json::Value> record_frame_;
  std::optional<json::Value> scroll_guide_;
  mutable std::mutex style_mu_;
  std::optional<json::Value> last_pointer_style_;
  mutable std::mutex hints_mu_;
  std::map<std::string, AttachHintPayload, std::less<>> hints_;

  // Works the overlay set out now and posts the windows' sync.
  void refresh_overlay_sources_now();
  std::mutex overlay_refresh_mu_;
  std::shared_ptr<runtime::LatestJob> overlay_refresh_;

  // A surface window made anew under another native id: its exclusion from one-shot captures
  // follows it, and the native ink and grid are stacked below the overlay made anew.
  void follow_native_replacement(std::uint32_t before, std::uint32_t now);
  // The native ids excluded from one-shot captures now.
  std::mutex excluded_mu_;
  std::set<std::uint32_t> excluded_;
  // This host, for the hooks made before it was held.
  std::shared_ptr<std::weak_ptr<SurfaceHost>> self_ =
      std::make_shared<std::weak_ptr<SurfaceHost>>();

  std::once_flag poller_once_;
  base::OwnedThread poller_;
  // The poller's pointer signal while it runs, and its wake: a change of the overlays
  // interrupts its wait.
  std::mutex poller_signal_mu_;
  std::shared_ptr<platform::DesktopSignal> poller_signal_;
  std::condition_variable poller_wake_cv_;
  std::uint64_t poller_wakes_ = 0;
};

}  // namespace orvane::surface
