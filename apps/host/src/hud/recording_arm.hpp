// "recording_arm" (the crop window arms a recording of a source, started after a countdown
// that the controls HUD shows) and "recording_cancel_countdown".
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::hud {

void install_recording_arm_commands(commands::Bodies& bodies);

}  // namespace orvane::hud
