// The camera of this computer chosen to stand in as the virtual camera's picture while no
// connected device sends one: kept in the settings row "vcam_source_device" (the empty text
// for none) and announced with "vcam-source:changed" {"deviceId", "feeding", "viewers"}.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

struct VcamSourceState {
  std::optional<std::string> device_id;
  bool feeding = false;
  int viewers = 0;  // -1: this computer cannot tell
};
// {"deviceId" (null without one), "feeding", "viewers"}
json::Value to_json(const VcamSourceState& state);

// The Hub area: the stand-in camera's runtime state.
struct VcamSourceArea {
  explicit VcamSourceArea(hub::Hub& hub);
  std::mutex mu;
  bool feeding = false;
  int viewers = 0;
};

// The chosen camera; a stored "Orvane Camera" or empty text reads as none.
std::optional<std::string> vcam_source_device(hub::Hub& hub);
VcamSourceState vcam_source(hub::Hub& hub);
// Refuses the virtual camera itself; writes the row (a failed write changes nothing and
// announces nothing), then re-decides the stand-in camera.
Status set_vcam_source(hub::Hub& hub, const std::optional<std::string>& device_id);
// Re-decides whether the stand-in camera runs and announces the state. Without a virtual
// camera to feed on this computer it stands down.
void update_vcam_stand_in(hub::Hub& hub);

}  // namespace orvane::recording
