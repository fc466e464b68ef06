// The window tracker: follows the one window that an overlay shows ("window:N"), tells the
// overlay layer when it shows, hides or moves, publishes the parts of it that no window
// above covers as its clip (to the native ink and grid surfaces and the overlay pages, as
// "overlay:clip"), and announces when its rectangle has settled after a change.
//
// Thread "window-track" ticks every 150 ms while a window is observed (1 s otherwise) and
// at once on a notification. Notifications come from the hook thread
// ("window-track-hooks", a display connection of its own), which follows the observed
// window and its frame and the workspace (active window, current desktop); without it the
// tick alone carries the tracking.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/base/result.hpp"
#include "platform/window_track/window_track.hpp"
#include "window_track/services.hpp"

namespace orvane::window_track {

using HookStarter =
    std::function<Result<std::shared_ptr<platform::WindowHookThread>>(platform::HookCallbacks)>;

inline constexpr auto kTrackTick = std::chrono::milliseconds(150);
inline constexpr auto kTrackIdle = std::chrono::seconds(1);
inline constexpr auto kHookReplyWait = std::chrono::milliseconds(500);
inline constexpr std::uint8_t kHookRetryTicks = 13;

// The windows above a window source that overlap its rectangle (at most 24), topmost first,
// from the window list: the list down to the window itself, shown windows only.
std::vector<Rect> windows_above(std::string_view source, const Rect& rect,
                                const std::vector<TopLevelWindow>& windows);

// The clip payload: {"rects": null} or {"rects": [{"x","y","w","h"}...]}.
json::Value clip_payload(const ClipRects& clip);

class WindowTracker {
 public:
  using ServicesLookup = std::function<std::shared_ptr<const TrackServices>()>;
  WindowTracker(ServicesLookup services, HookStarter hooks);
  ~WindowTracker();
  WindowTracker(const WindowTracker&) = delete;
  WindowTracker& operator=(const WindowTracker&) = delete;

  // Starts following the source (the thread on first use); the same source again changes
  // nothing.
  void observe(const std::string& source);
  // Stops following; the published clip is emptied.
  void unobserve();
  // The published clip when it belongs to `source`.
  ClipRects clip(std::string_view source) const;
  // Wakes the tracker (generation + 1).
  void notify();

  // ---- hooks ----
  // Once per tracker: the workspace events (warns once when there is no hook thread).
  void request_workspace_hooks();
  // Follows the window of a window source; its token, or none when nothing was hooked.
  // A requester that stops waiting after 500 ms releases its token too.
  std::optional<std::uint64_t> request_window_hooks(std::string_view source);
  void release_window_hooks(std::uint64_t token);
  // The window the hook thread follows now (0: none).
  std::uint32_t hooked_window() const;

 private:
  struct Wait {
    std::uint64_t generation = 0;
    bool quiet = false;
  };
  Wait wait(std::uint64_t last, std::chrono::milliseconds timeout);
  void loop();
  void emit_clip(const TrackServices& s, const std::string& source, const ClipRects& clip);
  std::shared_ptr<platform::WindowHookThread> hook_thread();

  ServicesLookup services_;
  HookStarter hook_starter_;

  mutable std::mutex observe_mu_;
  std::optional<std::string> observed_;
  std::atomic<bool> reobserve_{false};

  std::mutex gen_mu_;
  std::condition_variable gen_cv_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;

  mutable std::mutex clip_mu_;
  std::optional<std::string> clip_source_;
  std::vector<ClipRect> clip_rects_;

  std::once_flag thread_once_;
  std::thread thread_;

  std::mutex hooks_mu_;
  bool hooks_tried_ = false;
  std::shared_ptr<platform::WindowHookThread> hooks_;
  std::once_flag workspace_once_;
  std::atomic<std::uint64_t> next_token_{1};
  std::atomic<bool> observed_destroyed_{false};
};

// The program's tracker (hooks on the display).
WindowTracker& window_tracker();

}  // namespace orvane::window_track
