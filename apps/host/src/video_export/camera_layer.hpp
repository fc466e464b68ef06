// A webcam clip laid straight onto the 4:2:0 frames of an export: the clip is decoded by a
// pipeline of its own, a couple of pictures ahead of the frame that shows them, and for each
// frame its picture of that moment is scaled to its corner, cut to its shape and blended into
// the frame where it lies. No whole frame is turned into RGBA and back, and no compositor copies
// every frame onto a canvas of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "video_export/export.hpp"
#include "video_export/yuv_paint.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstBin GstBin;

namespace orvane::video_export {

// Whether the export lays its webcam clips onto the recording's own frames: it has clips, and
// nothing else asks for a canvas of its own (a framing, a zoom).
bool lays_cameras_on_frames(const ExportSpec& spec);

// Every decoder `pipeline` plugs decodes into its own pictures, with half the cores this thread
// may use.
void limit_export_decoders(GstElement* pipeline);

class CameraLayer {
 public:
  // Opens the clip for frames of the recording's `frame_width` × `frame_height` cut to `crop`,
  // its time 0 at `offset_secs` of the export's time; "opening the webcam clip {path}: ..." when
  // its pipeline cannot run.
  static Result<std::unique_ptr<CameraLayer>> open(const ExportCameraClip& clip,
                                                   double offset_secs, std::uint32_t frame_width,
                                                   std::uint32_t frame_height,
                                                   const std::optional<captures::NormRect>& crop);
  ~CameraLayer();
  CameraLayer(const CameraLayer&) = delete;
  CameraLayer& operator=(const CameraLayer&) = delete;

  // Lays the clip's picture of export time `t` (seconds) onto the frame, as its placement then
  // says; nothing before the clip's first picture or after its last.
  void paint(const Yuv420Frame& frame, double t, const YuvMatrix& matrix);

  struct State;

 private:
  explicit CameraLayer(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// The camera layers of the export's clips, in their stacking order.
Result<std::vector<std::shared_ptr<CameraLayer>>> open_camera_layers(const ExportSpec& spec);

}  // namespace orvane::video_export
