// What following other programs' windows needs of the display server beyond the screen
// service: a thread that listens for the events of one observed window and of the
// workspace, on a connection of its own, and the places of the desktop's panels (their
// reserved struts and dock windows), from which a monitor's work area is worked out.
//
// The linux implementation reads X11 through Xlib.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"

namespace orvane::platform {

// One order for the hook thread.
struct HookCommand {
  enum class Kind {
    rehook,   // (re)select the workspace events
    watch,    // follow `window` (and its frame); answers on `reply`
    unwatch,  // stop following, when `token` is the current one
  };
  Kind kind = Kind::rehook;
  std::uint32_t window = 0;
  std::uint32_t pid = 0;
  std::uint64_t token = 0;
  // watch only: whether the window's events could be selected.
  std::shared_ptr<std::promise<bool>> reply;
};

// What the hook thread tells.
struct HookCallbacks {
  // Something of the workspace (the active window, the current desktop) changed, or the
  // observed window moved, changed size, state or desktop, was mapped or unmapped.
  std::function<void()> notify;
  // The observed window was destroyed (called before `notify`).
  std::function<void()> observed_destroyed;
  // This program's own process: a newly active window of it wakes nobody.
  std::uint32_t own_pid = 0;
};

class WindowHookThread {
 public:
  virtual ~WindowHookThread() = default;
  // Queues the command and wakes the thread; false when the thread is gone.
  virtual bool send(HookCommand command) = 0;
  // The window currently followed; 0 for none.
  virtual std::uint32_t observed() const = 0;
};

// Starts the thread "window-track-hooks" with its own display connection, woken through a
// pipe. Fails when no display can be opened or the thread cannot start. The thread ends
// when the returned object goes.
Result<std::shared_ptr<WindowHookThread>> start_x11_window_hooks(HookCallbacks callbacks);

// ---- panels and work areas ----

// A window that reserves room at a screen edge (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT)
// or is a dock, in screen pixels.
struct PanelWindow {
  std::uint32_t window = 0;
  base::IntRect rect;  // the window's outer rectangle
  // Reserved widths from the screen's edges, and the spans along them (partial struts:
  // start and end of each edge's span; the whole edge for plain struts).
  std::int64_t left = 0, right = 0, top = 0, bottom = 0;
  std::int64_t left_start = 0, left_end = 0, right_start = 0, right_end = 0;
  std::int64_t top_start = 0, top_end = 0, bottom_start = 0, bottom_end = 0;
  bool has_strut = false;
  bool dock = false;
  bool operator==(const PanelWindow&) const = default;
};

struct PanelLayout {
  base::IntRect screen;  // the whole root window
  std::vector<PanelWindow> panels;
};

// The panels of the desktop's client list: windows with struts and dock windows. None
// without a display.
std::optional<PanelLayout> x11_panel_layout();

// The monitor less what the struts of the panels on it reserve. A strut counts for the
// monitor when its span along the edge meets the monitor and it reaches into it.
base::IntRect work_area_of_monitor(const base::IntRect& monitor, const PanelLayout& layout);

// The edge of the monitor a dock without strut hugs ("bottom", "top", "left", "right"):
// the first dock on the monitor that touches one of its edges, bottom tried first. None
// when no dock does.
std::optional<std::string> dock_edge_of_monitor(const base::IntRect& monitor,
                                                const PanelLayout& layout);

// ---- workspaces ----

// For each window, whether it lies on a workspace other than the current one (its
// _NET_WM_DESKTOP differs from the root's _NET_CURRENT_DESKTOP and is not "all desktops").
// False where either cannot be read.
std::vector<bool> x11_on_other_workspace(const std::vector<std::uint32_t>& windows);

// The panel and workspace reads share one display connection of the process, opened on
// first use, behind a lock.

}  // namespace orvane::platform
