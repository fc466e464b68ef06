// The page commands of the camera and microphone permissions and of the microphone plug-in.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::camera {

void install_webcam_and_mic_commands(commands::Bodies& bodies);

}  // namespace orvane::camera
