// Drags on X11 (XDND). The peek learns which files a drag that is under way carries: a
// 48x48 drop target is put under the pointer, the pointer is nudged by one or two pixels
// so that the dragging application looks at what lies under it, the drag's text/uri-list
// is read when it enters, and the drop is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/result.hpp"

namespace orvane::platform {

struct DragPeekResult {
  bool hit = false;                     // a drag entered the peek
  std::optional<std::string> uri_list;  // its text/uri-list; none when it carried none
  int nudges = 0;                       // pointer moves that went in
  std::chrono::milliseconds took{0};
};

// Fails when there is no display or the peek window cannot go up; a peek that no drag
// entered answers hit false after `limit`.
Result<DragPeekResult> x11_drag_peek(std::chrono::milliseconds limit = std::chrono::milliseconds(300));

// The drag proxy: a drag that arrives from another machine with the button held. A
// nearly transparent (opacity 1/255) override-redirect window covers the screen; the press
// injected into it starts an XDND drag of text/uri-list that follows the pointer, and the
// user's release drops the files wherever it is. Escape cancels the drag. X11 takes no
// second press of a button that is already down: when the hand holds the left button here
// (a drag brought back home), the proxy grabs the pointer instead of waiting for a press.
struct DragProxyHooks {
  std::function<void(std::uint32_t window)> up;  // the window is up, waiting for the press
  std::function<bool()> cancelled;               // asked between rounds; true ends the proxy
  std::function<bool()> pressed;                 // the press landed; false: it is ignored
  // The files' text/uri-list, asked when a target wants the data (may take long).
  std::function<std::optional<std::string>()> uri_list;
  // Asked between rounds: true once the drag is to start from the left button the hand
  // already holds (no press is injected). The proxy then takes the pointer as soon as no
  // other grab holds it; the button coming up first ends the proxy without a drag.
  std::function<bool()> held_start;
};
struct DragProxyEnd {
  bool started = false;  // the press started a drag
  bool dropped = false;  // a target took the files
};
// Runs the proxy on the calling thread until its drag ended or `cancelled` answers true.
// Fails, before `up`, when there is no display or the window cannot go up.
Result<DragProxyEnd> run_x11_drag_proxy(const DragProxyHooks& hooks);

// Whether the left button is down on the display named by DISPLAY.
Result<bool> x11_left_button_held();

// Calls off the drag of whatever application holds the pointer, by pressing and releasing
// Escape. Answers false (and presses nothing) when no application holds the pointer.
Result<bool> x11_cancel_held_drag();

}  // namespace orvane::platform
