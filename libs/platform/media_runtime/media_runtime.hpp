// The one way into GStreamer: the runtime a copy of the program may carry beside its
// executable, GStreamer's initialisation, and the device lists (cameras, microphones)
// built on its device monitor. Every caller that starts media work of its own calls
// ensure_gstreamer() first and decides what an error means for it.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstDevice GstDevice;

namespace orvane::platform {

// Sets the environment for a bundled runtime and brings the plugin registry up to date in a
// process apart (gst-inspect), once per process (concurrent callers wait for the first), then
// initialises GStreamer. Initialising again after a success is harmless.
// Fails with the message naming the system packages, GStreamer's error as its cause.
Status ensure_gstreamer();

// The folder "gstreamer" beside the executable when its "lib/gstreamer-1.0" lists at least
// one shared object (".so" in any letter case); none otherwise. `exe_dir` overrides the
// executable's folder.
std::optional<std::filesystem::path> locate_gstreamer_root(
    const std::optional<std::filesystem::path>& exe_dir = std::nullopt);

// The size an H.264 encoder is given for a picture of w x h: 4:2:0 needs even sides and the
// encoders at least one macroblock (16), so an odd side gains one black row or column and a
// short one black up to 16, on the right and at the bottom; the picture is not scaled.
inline constexpr std::uint32_t kMinH264Side = 16;
constexpr std::pair<std::uint32_t, std::uint32_t> h264_frame_size(std::uint32_t w,
                                                                   std::uint32_t h) {
  const auto side = [](std::uint32_t v) {
    const std::uint32_t even = v >= 0xfffffffeu ? 0xfffffffeu : (v + 1) & ~1u;
    return even < kMinH264Side ? kMinH264Side : even;
  };
  return {side(w), side(h)};
}

// One device of a list: its display name, as both "id" and "name".
struct MediaDeviceEntry {
  std::string id;
  std::string name;
};
json::Value to_json(const MediaDeviceEntry& entry);
json::Value to_json(const std::vector<MediaDeviceEntry>& entries);

// Cameras ("Video/Source") and microphones ("Audio/Source"; monitors of outputs are left
// out); empty rather than an error. Names that are empty or repeated are listed once / not
// at all, in the monitor's order.
std::vector<MediaDeviceEntry> list_camera_devices();
std::vector<MediaDeviceEntry> list_microphone_devices();
// The device names as a monitor reports them, empty ones and repeats dropped.
std::vector<MediaDeviceEntry> device_entries(const std::vector<std::string>& names);
// The list without the program's own virtual camera ("Orvane Camera").
std::vector<MediaDeviceEntry> exclude_own_virtual_camera(std::vector<MediaDeviceEntry> list);

// Leaves a WebRTC element's ICE agent (webrtcbin's) without UPnP port mapping, before it
// gathers: it asks no router of the network to open ports. Each agent's mapping ran a thread
// of its own with discovery sockets on every interface, and under load some outlived their
// peer for the rest of the process. Candidates still come from the host's own addresses,
// STUN and TURN. Answers whether the agent's mapping is now off (a debug line says when not).
bool turn_off_ice_port_mapping(GstElement* webrtc);

// A test camera instead of devices: when ORVANE_RECORD_CAM_TESTSRC is set, the camera list
// is one camera named by its value ("Test Camera" when empty), which the webcam opens as
// test_camera_element() below (also as the default camera).
inline constexpr const char* kCameraTestVariable = "ORVANE_RECORD_CAM_TESTSRC";
std::optional<std::string> test_camera_name();

// The video sources of the device monitor (class "Video/Source", no caps) in its order, each
// a reference the caller drops; empty when the monitor cannot start. A device makes its own
// source element (gst_device_create_element), which opens it by its device path.
std::vector<GstDevice*> monitor_video_devices();
// A device's display name ("" when it has none).
std::string media_device_name(GstDevice* device);
// The test camera's source (a moving 1280×720 picture at 30 fps) as a bin with a "src" pad;
// the caller owns the floating reference.
Result<GstElement*> test_camera_element();

}  // namespace orvane::platform
