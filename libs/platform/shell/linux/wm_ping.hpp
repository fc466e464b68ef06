// Answers to the window manager's pings (_NET_WM_PING) of the shell's windows, sent as soon
// as the thread that serves the display connection reads them: also while it waits inside a
// round trip of GTK or the web view, and over a connection of their own, so that an answer
// does not queue in the display server behind the pictures the windows sent before it.
#pragma once

// Xlib's display connection (Display), declared here so that Xlib's macros stay out.
struct _XDisplay;

namespace orvane::platform::shell {

// Starts answering the pings that arrive on `display` (GDK's connection), in place of GDK's
// own answers, which wait for the main loop to dispatch the ping among the other events.
// Leaves the answers to GDK when the connection of the answers cannot be opened (logged).
// Main thread, once.
void answer_pings_on_arrival(_XDisplay* display);

// Gives the answers back to GDK and closes their connection. Main thread.
void stop_answering_pings();

}  // namespace orvane::platform::shell
