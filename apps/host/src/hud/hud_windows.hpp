// The HUD windows themselves: web windows ("hud", "controls-hud", ...) that each cover one
// whole display, pass the pointer through until their page takes it, and follow a display
// chosen by their follow mode, a follow claim or the layout. This holds their building,
// showing and hiding, the fit to a display (with its retries), the follow-mode change,
// the cursor poller that tells shown HUD pages where the pointer is ("hud:cursor"), and
// the window jobs of the captures HUD and the controls HUD.
//
// Threads: building, fitting and the jobs run on the main thread; the poller runs on its
// own thread ("hud-cursor-poller") and only reads the shell and emits.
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
#include <string>
#include <string_view>

#include "hud/crop_window.hpp"
#include "hud/hud_shell.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"

namespace orvane::platform {
class SurfaceStacking;
}
namespace orvane::platform::shell {
class Shell;
class Window;
}  // namespace orvane::platform::shell
namespace orvane::runtime {
class Runtime;
class Timer;
}  // namespace orvane::runtime
namespace orvane::surface {
class SurfaceHost;
class HudPanels;
}  // namespace orvane::surface

namespace orvane::hud {

inline constexpr std::string_view kHudTitle = "Orvane HUD";
// The HUD windows' place in the surface stacking.
inline constexpr std::int64_t kHudStackingKey = 26;

struct HudWindowsConfig {
  std::shared_ptr<platform::shell::Shell> shell;
  std::weak_ptr<surface::SurfaceHost> host;
  std::weak_ptr<HudShell> hud;
  // The pointer, its buttons and Alt.
  std::shared_ptr<platform::SurfaceStacking> pointer;
  // Host drawing is not off.
  std::function<bool()> host_drawing;
  // The source drawn on, if any.
  std::function<std::optional<std::string>()> drawing_source;
  std::function<void()> refresh_controls_hud;
  // Runs a fit retry of a window after the delay (a newer one for the label replaces it).
  // Unset: a timer on the runtime.
  std::function<void(const std::string& label, std::chrono::milliseconds delay,
                     std::function<void()> job)>
      schedule_retry;
  std::shared_ptr<runtime::Runtime> runtime;
  bool start_poller = true;
};

// One pointer sample of the cursor poller.
struct CursorSample {
  double x = 0;
  double y = 0;
  bool pressed = false;
  bool alt = false;
  bool operator==(const CursorSample&) const = default;
};

class HudWindows : public std::enable_shared_from_this<HudWindows> {
 public:
  static std::shared_ptr<HudWindows> create(HudWindowsConfig config);
  ~HudWindows();
  HudWindows(const HudWindows&) = delete;
  HudWindows& operator=(const HudWindows&) = delete;

  // The window of the label, made hidden and click-through when it does not exist yet;
  // null when it could not be made (logged). Main thread.
  std::shared_ptr<platform::shell::Window> build_hud_window(const std::string& label,
                                                            const std::string& page);
  // Shows the window on its display (once its page is ready), or hides it. Main thread.
  void apply_visibility(platform::shell::Window& window, bool show);
  // A new fit request for the window (main thread).
  void refit_hud_window(platform::shell::Window& window, std::optional<std::string> display);
  // Posts a refit of the label's window, when it exists.
  void request_hud_refit(const std::string& label);
  // Posts a fit of a shown window to a source; a hidden window is left alone.
  void move_to_source(const std::string& label, const std::string& source);
  // What a fit reads of the displays: the rectangle and scale of the display the window
  // goes to, when that display exists, and the primary display. Reading them asks the display
  // server, so a fit the main loop did not ask for reads them on the blocking pool.
  struct FitDisplays {
    std::optional<MonitorRect> rect;
    std::optional<std::string> recorded;  // the display of `rect`
    std::optional<std::string> primary;
  };
  FitDisplays read_fit_displays(const std::string& label,
                                const std::optional<std::string>& source) const;
  // Fits the window over one display and tells its page ("hud:display-changed"). Main
  // thread.
  void fit_hud_window(platform::shell::Window& window, const std::optional<std::string>& source,
                      std::uint64_t generation, std::uint32_t attempt);
  // The same with the displays read already.
  void place_hud_window(platform::shell::Window& window, const std::optional<std::string>& source,
                        std::uint64_t generation, std::uint32_t attempt, const FitDisplays& found);
  // Stores the mode and moves the window as it asks.
  void set_follow_mode(const std::string& label, FollowMode mode);
  // Refits every shown window that still exists (after the displays changed).
  void refit_shown();

  // "display:N" of the display under the pointer; none off every display.
  std::optional<std::string> pointer_display() const;
  // The screen as the follow decisions read it.
  PointerScreen pointer_screen() const;

  // One pass of the cursor poller: sends "hud:cursor" to every shown window when the
  // sample differs from `last` or `fresh` is set. Answers the sample (none without a
  // pointer or without shown windows).
  std::optional<CursorSample> cursor_pass(const std::optional<CursorSample>& last, bool fresh);
  // The poller samples while a window is shown; with none shown it sleeps until one is.
  void start_cursor_poller();

  // The window jobs. The controls HUD's answers false when its window could not be made
  // (the record must then be sent again next time).
  bool create_controls_hud(const json::Value& record, bool show, bool changed);
  void create_captures_hud(const json::Value& state, bool show);
  // Posts the making of the captures HUD's and the controls HUD's windows, hidden, ahead of
  // their first use: a recording's start shows both, and making a web view holds the main
  // loop for as long as the display server takes to answer its window's questions.
  void prewarm();

 private:
  explicit HudWindows(HudWindowsConfig config);
  void retry_fit(const std::string& label, const std::optional<std::string>& source,
                 std::uint64_t generation, std::uint32_t attempt, std::chrono::milliseconds delay);

  HudWindowsConfig config_;
  std::atomic<double> last_scale_{1.0};
  // Counts the windows shown, for the poller to sleep on while none is.
  struct PollerWake {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t shows = 0;
    bool stopping = false;
    std::uint64_t count() {
      std::lock_guard lock(mu);
      return shows;
    }
    void poke(bool stop) {
      {
        std::lock_guard lock(mu);
        ++shows;
        stopping = stopping || stop;
      }
      cv.notify_all();
    }
    // Until a window is shown after `seen`; false once stopping.
    bool wait_past(std::uint64_t seen) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopping || shows != seen; });
      return !stopping;
    }
  };
  std::shared_ptr<PollerWake> poller_wake_ = std::make_shared<PollerWake>();
  std::once_flag poller_started_;
  base::OwnedThread poller_;
  std::mutex retries_mu_;
  std::map<std::string, std::unique_ptr<runtime::Timer>> retries_;
};

// The HUD windows as the surface host's pointer loop moves them from display to display.
std::shared_ptr<surface::HudPanels> hud_panels_of(std::weak_ptr<HudShell> hud,
                                                  std::weak_ptr<HudWindows> windows,
                                                  std::function<void()> refresh_controls_hud);

// The "hud:cursor" payload of a sample for a window fitted at `frame`.
json::Value hud_cursor_payload(const CursorSample& sample, const HudFrame& frame);

}  // namespace orvane::hud
