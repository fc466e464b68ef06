// The bodies of the capture window commands: capture_window_open, capture_window_insert,
// capture_window_state, capture_window_take_pictures, capture_window_rename,
// capture_window_close and capture_menu_state. They reach the registry as the shared object
// "CaptureWindowState" (CaptureWindows); without it the state and take-pictures commands
// fail with the missing-state error and the others answer null and change nothing.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::capture_window {

void install_capture_window_bodies(commands::Bodies& bodies);

}  // namespace orvane::capture_window
