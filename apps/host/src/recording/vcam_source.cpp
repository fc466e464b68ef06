#include "recording/vcam_source.hpp"

#include "hub/hub.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kVcamSourceRow = "vcam_source_device";
constexpr std::string_view kVirtualCameraName = "Orvane Camera";

}  // namespace

json::Value to_json(const VcamSourceState& s) {
  json::Value v = json::Value::object();
  v["deviceId"] = s.device_id ? json::Value(*s.device_id) : json::Value(nullptr);
  v["feeding"] = s.feeding;
  v["viewers"] = s.viewers;
  return v;
}

VcamSourceArea::VcamSourceArea(hub::Hub&) {}

std::optional<std::string> vcam_source_device(hub::Hub& hub) {
  auto row = hub.read_setting(kVcamSourceRow);
  if (!row || row->empty() || *row == kVirtualCameraName) return std::nullopt;
  return row;
}

VcamSourceState vcam_source(hub::Hub& hub) {
  VcamSourceState s;
  s.device_id = vcam_source_device(hub);
  auto& area = hub.area<VcamSourceArea>();
  std::lock_guard lock(area.mu);
  s.feeding = area.feeding;
  s.viewers = area.viewers;
  return s;
}

Status set_vcam_source(hub::Hub& hub, const std::optional<std::string>& device_id) {
  if (device_id == kVirtualCameraName) return fail("the virtual camera cannot stand in for itself");
  if (auto written = hub.write_setting(kVcamSourceRow, device_id.value_or("")); !written.ok())
    return written;
  update_vcam_stand_in(hub);
  return {};
}

void update_vcam_stand_in(hub::Hub& hub) {
  auto& area = hub.area<VcamSourceArea>();
  {
    // No virtual camera frame section exists on this computer yet, so nothing is watched
    // and a stand-in camera has nothing to feed.
    std::lock_guard lock(area.mu);
    area.feeding = false;
  }
  hub.emit_if_ready("vcam-source:changed", to_json(vcam_source(hub)));
}

}  // namespace orvane::recording
