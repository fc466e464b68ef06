// Reaching one top-level window that may be behind others: which window the window manager
// holds active and whose process owns a window, which top-level window takes a click at a
// screen point, keys sent to a window as events of its own, and text put into the
// editable element that has (or last had) the focus inside a window.
//
// The linux implementation reads _NET_ACTIVE_WINDOW and _NET_WM_PID, walks the root's
// children top to bottom (XQueryTree) honouring input shapes, sends key events with
// XSendEvent, and puts text through the accessibility bus (AT-SPI EditableText). It
// follows focus announcements from its start, so a window keeps its last focused element
// after it went behind another. The memory one stands in for tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"

namespace orvane::platform {

// Where keys and characters for a window go.
enum class WindowFocus : std::uint8_t {
  none,     // some control would take them, but which one is unknown
  element,  // the window's focused (or last focused) editable element: text goes there
  window,   // the window itself: keys and characters are sent to it as key events
};

class WindowDelivery {
 public:
  virtual ~WindowDelivery() = default;
  virtual bool window_exists(std::uint32_t window) = 0;
  // The process that owns a window; 0 when it does not tell.
  virtual std::uint32_t window_process(std::uint32_t window) = 0;
  // The window the window manager holds active; none when none.
  virtual std::optional<std::uint32_t> active_window() = 0;
  // The child of the root that holds a window (its frame, or itself); none when gone.
  virtual std::optional<std::uint32_t> top_level_of(std::uint32_t window) = 0;
  // The topmost child of the root that takes a click at a screen point; none when only
  // the root is there.
  virtual std::optional<std::uint32_t> top_level_at(std::int32_t x, std::int32_t y) = 0;
  // Where keys and characters for the window go.
  virtual WindowFocus focus_of(std::uint32_t window) = 0;
  // Sends a key press and release of an X keysym to the window (with Shift where the
  // keysym needs it). Fails when no key types the keysym or the window is gone.
  virtual Status send_key(std::uint32_t window, std::uint32_t keysym) = 0;
  // Puts UTF-8 text at the caret of the window's focused editable element. Fails when the
  // window has none or the element refused.
  virtual Status insert_text(std::uint32_t window, std::string_view text) = 0;
};

// On the display named by DISPLAY; fails with "no X display to deliver input to".
Result<std::shared_ptr<WindowDelivery>> x11_window_delivery();

// Windows set by the test; records what was sent.
class MemoryWindowDelivery : public WindowDelivery {
 public:
  struct Window {
    std::uint32_t id = 0;
    std::uint32_t process = 0;
    base::IntRect rect;
    bool takes_clicks = true;
    WindowFocus focus = WindowFocus::element;
  };
  // Topmost first.
  void set_windows(std::vector<Window> windows);
  void set_active(std::optional<std::uint32_t> window);
  // "key <window> <keysym hex>" and "text <window> <text>" in order.
  std::vector<std::string> sent() const;

  bool window_exists(std::uint32_t window) override;
  std::uint32_t window_process(std::uint32_t window) override;
  std::optional<std::uint32_t> active_window() override;
  std::optional<std::uint32_t> top_level_of(std::uint32_t window) override;
  std::optional<std::uint32_t> top_level_at(std::int32_t x, std::int32_t y) override;
  WindowFocus focus_of(std::uint32_t window) override;
  Status send_key(std::uint32_t window, std::uint32_t keysym) override;
  Status insert_text(std::uint32_t window, std::string_view text) override;

 private:
  const Window* find(std::uint32_t id) const;
  mutable std::mutex mu_;
  std::vector<Window> windows_;
  std::optional<std::uint32_t> active_;
  std::vector<std::string> sent_;
};

}  // namespace orvane::platform
