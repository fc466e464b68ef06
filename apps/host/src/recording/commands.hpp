// The page commands of screen recording: start, stop, pause and resume, the status, the
// timelapse switch and the media device lists.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::recording {

void install_recording_commands(commands::Bodies& bodies);

}  // namespace orvane::recording
