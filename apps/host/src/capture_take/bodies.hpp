// The bodies of the capture commands built so far: still_preview.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::capture_take {

void install_capture_take_commands(commands::Bodies& bodies);

}  // namespace orvane::capture_take
