#include "server/session/recording_state.hpp"

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::session {

net::host::RecordingState recording_state_of(hub::Hub& hub) {
  namespace h = net::host;
  h::RecordingState out;
  out.available = hub.settings().screen_recording_experiment_on();
  const auto status = recording::recording_status(hub);
  if (!status) return out;
  out.status = status->paused ? h::RecordingPhase::paused : h::RecordingPhase::recording;
  out.source_id = status->source_id;
  out.started_at = status->started_at;
  out.duration_secs = status->duration_secs;
  out.bytes = status->bytes;
  out.timelapse = status->timelapse;
  if (status->crop)
    out.region = h::RecordingRegion{status->crop->x, status->crop->y, status->crop->width,
                                    status->crop->height};
  return out;
}

}  // namespace orvane::session
