// Hiding this machine's pointer: while the host draws with a pointer style of its own
// (reason 0) and while the pointer has crossed off to another machine (reason 1). The
// system cursor is hidden while any reason holds; while crossed off the pointer is also
// parked under a window that shows no cursor and takes its clicks.
#pragma once

#include <cstdint>
#include <functional>

#include "orvane/base/result.hpp"

namespace orvane::cursor {

enum class HideReason : std::uint8_t { host_drawing = 0, crossed_off = 1 };

// What hides and parks; the X server's by default, replaced in tests.
struct CursorHideBackend {
  // Readies hiding once; a failure means the cursor can never be hidden here.
  std::function<Status()> start;
  std::function<Status(bool hidden)> set_hidden;
  // Starts the parking window's thread, which follows `parked`; false when it cannot.
  std::function<Status(std::function<bool()> parked)> start_park;
};
void set_cursor_hide_backend(CursorHideBackend backend);

void set_cursor_hide_reason(HideReason reason, bool on);
std::uint8_t cursor_hide_reasons();
bool pointer_parked();
// Stops the parking window's thread and waits for it (at exit: it must not run on while
// the process takes down what it uses); a later park starts it again.
void end_cursor_park();
bool system_cursor_hidden();
// Hides or shows the system cursor; answers the state in force afterwards.
bool set_system_cursor_hidden(bool hidden);
// Start-up: the cursor shows (nothing of ours hides it).
void show_system_cursor_at_start();

}  // namespace orvane::cursor
