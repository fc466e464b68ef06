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
#include <set>

namespace orvane::platform {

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

  FrontResult bring_to_front(std::uint32_t window) override;

 private:
  mutable std::mutex mu_;
  std::set<std::uint32_t> windows_;
  std::uint32_t active_ = 0;
  bool declining_ = false;
  bool unsupported_ = false;
};

}  // namespace orvane::platform
