// The recording record a client session is told: whether recording is offered here and the
// running recording's phase, source, start, duration, size, timelapse and area.
#pragma once

#include "server/net/host_message.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::session {

net::host::RecordingState recording_state_of(hub::Hub& hub);

}  // namespace orvane::session
