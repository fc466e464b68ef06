// Other programs' top-level windows as the desktop lists them: a stream of events about
// the client windows, the foreground window, and the process that owns a window.
// The linux implementation reads the desktop-standard root properties (_NET_CLIENT_LIST,
// _NET_ACTIVE_WINDOW, _NET_WM_PID) and the events of the listed windows; the memory one
// answers what a test set and delivers the events it posts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"

namespace orvane::platform {

struct WindowEvent {
  enum class Kind {
    clients_changed,     // the desktop's list of client windows changed: `clients`
    foreground_changed,  // another window came forward: `window`, 0 for none
    state_changed,       // a listed window was minimised, restored, hidden...: `window`
    shown,               // a listed window was mapped: `window`
    hidden,              // a listed window was unmapped: `window`
  };
  Kind kind = Kind::clients_changed;
  std::uint32_t window = 0;
  std::vector<std::uint32_t> clients;  // clients_changed only, in the desktop's order
  bool operator==(const WindowEvent&) const = default;
};

class WindowEvents {
 public:
  using Handler = std::function<void(const WindowEvent&)>;
  virtual ~WindowEvents() = default;
  // The foreground window; 0 for none or when it cannot be read.
  virtual std::uint32_t foreground_window() = 0;
  // The process that owns `window`; 0 when unknown.
  virtual std::uint32_t process_of(std::uint32_t window) = 0;
  // Calls `on_event` on the calling thread for every event until the display connection
  // ends or `stop` is cancelled. The first event is a `clients_changed` with the list as
  // it stands when listening begins; the events of every listed window are followed from
  // the moment it is listed. The queries above may be called from `on_event` and from other
  // threads meanwhile. Fails at once when the events cannot be read at all.
  virtual Status listen(const Handler& on_event, const base::CancelToken& stop) = 0;
};

// On the display named by DISPLAY, over connections of its own. Fails with "no X display
// to watch" when none can be opened.
Result<std::shared_ptr<WindowEvents>> x11_window_events();

// What a desktop signal wakes for.
enum class DesktopChange {
  // The top-level windows' arrangement: a window mapped, unmapped, moved, resized, restacked,
  // made or gone; the desktop's stacking list, active window or workspace changed.
  arrangement,
  // The pointer moved, or a button was pressed or released (XInput2 raw events, which come
  // during other clients' grabs too).
  pointer,
};

// Lets a thread sleep until the desktop changes instead of reading it on a clock. One
// thread waits; any thread may interrupt it.
class DesktopSignal {
 public:
  enum class Woken {
    changed,  // a change came since the last wait (the events are drained)
    quiet,    // the timeout passed, or interrupt() was called
    lost,     // the display connection ended: every later wait answers lost at once
  };
  virtual ~DesktopSignal() = default;
  virtual Woken wait(std::chrono::milliseconds timeout) = 0;
  // Ends the current wait (or the next one, when none is running) with `quiet`.
  virtual void interrupt() = 0;
};

// On the display named by DISPLAY, over a connection of its own. Fails when no display can
// be opened, or (for the pointer) when the server has no XInput 2.2.
Result<std::shared_ptr<DesktopSignal>> x11_desktop_signal(DesktopChange what);
// The same, or none with the reason logged (at info, under `log_target`): then `reader`,
// which waits on it, reads the desktop on a clock instead.
std::shared_ptr<DesktopSignal> x11_desktop_signal_or_none(DesktopChange what,
                                                          std::string_view log_target,
                                                          std::string_view reader);

// Windows, owners and a foreground set by the test; `post` hands an event to `listen`.
class MemoryWindowEvents : public WindowEvents {
 public:
  // Lists `window` as a client of process `pid` (appended in listing order).
  void add_window(std::uint32_t window, std::uint32_t pid);
  void remove_window(std::uint32_t window);
  void set_foreground(std::uint32_t window);
  // Delivered, in order, by `listen` on its own thread (after its first event, the list
  // as it stands when it begins).
  void post(WindowEvent event);
  // Ends `listen` as a lost display connection would, once the posted events are delivered.
  void end();
  // Makes `listen` fail with that text until cleared with an empty text.
  void fail_listen(std::string text);
  // Whether a `listen` call is running.
  bool listening() const;

  std::uint32_t foreground_window() override;
  std::uint32_t process_of(std::uint32_t window) override;
  Status listen(const Handler& on_event, const base::CancelToken& stop) override;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows_;  // window, pid
  std::uint32_t foreground_ = 0;
  std::deque<WindowEvent> posted_;
  bool ended_ = false;
  int listening_ = 0;
  std::string listen_failure_;
};

}  // namespace orvane::platform
