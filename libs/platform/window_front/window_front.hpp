// Bringing another program's top-level window to the front, as a client of this host asks
// before it acts on that window.
// The linux implementation works on a connection of its own to the X server: it checks
// that the window exists, asks the window manager to activate it (the desktop-standard
// _NET_ACTIVE_WINDOW request, which also restores a minimised window) and reads the active
// window back. The memory one answers what a test set.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::platform {

// The active window: its id, the process it names (0 for none) and its title
// (_NET_WM_NAME, else WM_NAME; empty when it has none).
struct ActiveWindow {
  std::uint32_t window = 0;
  std::uint32_t process = 0;
  std::string title;
  bool operator==(const ActiveWindow&) const = default;
};

enum class FrontResult : std::uint8_t {
  activated,    // the window is the active window now
  unsupported,  // the window manager does not activate windows on request
  not_found,    // no such window (or no display to look on)
  declined,     // asked, but another window stayed active
};

class WindowFront {
 public:
  virtual ~WindowFront() = default;
  // Blocks for at most about a second while the window manager answers. Any thread.
  virtual FrontResult bring_to_front(std::uint32_t window) = 0;
  // The process id (_NET_WM_PID) of the active window; none when no window is active or
  // it names no process. Any thread.
  virtual std::optional<std::uint32_t> active_window_process() = 0;
  // The active window read in one go; none when no window is active. Any thread.
  virtual std::optional<ActiveWindow> active_window() = 0;
  // The topmost viewable managed window of a process, by the window manager's stacking
  // order; 0 for none. Any thread.
  virtual std::uint32_t topmost_window_of_process(std::uint32_t pid) = 0;
};

// On the display named by DISPLAY; each call opens a connection of its own and closes it.
std::shared_ptr<WindowFront> x11_window_front();

// Windows known to the test; `declining` makes every activation fail, `unsupported`
// answers unsupported for every window that exists.
class MemoryWindowFront : public WindowFront {
 public:
  void add_window(std::uint32_t window);
  void remove_window(std::uint32_t window);
  void set_declining(bool declining);
  void set_unsupported(bool unsupported);
  // The window last activated, 0 for none.
  std::uint32_t active() const;
  // The process a window belongs to (windows added later stack above earlier ones).
  void set_window_process(std::uint32_t window, std::uint32_t pid);
  // Makes a window active without a request, as a user's click would.
  void set_active(std::uint32_t window);
  void set_window_title(std::uint32_t window, std::string title);

  FrontResult bring_to_front(std::uint32_t window) override;
  std::optional<std::uint32_t> active_window_process() override;
  std::optional<ActiveWindow> active_window() override;
  std::uint32_t topmost_window_of_process(std::uint32_t pid) override;

 private:
  mutable std::mutex mu_;
  std::set<std::uint32_t> windows_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> processes_;  // window, pid; bottom first
  std::map<std::uint32_t, std::string> titles_;
  std::uint32_t active_ = 0;
  bool declining_ = false;
  bool unsupported_ = false;
};

}  // namespace orvane::platform
