// "recording_arm" (the crop window arms a recording of a source, started after a countdown
// that the controls HUD shows) and "recording_cancel_countdown".
#pragma once

namespace orvane::commands {
class Bodies;
class SharedState;
}  // namespace orvane::commands

namespace orvane::hud {

void install_recording_arm_commands(commands::Bodies& bodies);

// Ends the countdown of an armed recording (its outline closes, the controls HUD follows);
// false when nothing was armed.
bool cancel_recording_countdown(commands::SharedState& app);

}  // namespace orvane::hud
