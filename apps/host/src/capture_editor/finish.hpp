// Finishing a still capture: the grabbed frame, cut to the chosen region, with the overlay's
// mosaics baked in, its ink and the pointer laid over it, in its framing, becomes the three
// pictures a capture is saved from: the flattened artifact, the clean base (mosaics kept:
// clean means without ink, not without redaction) and, when the capture changed the
// picture, the whole grabbed frame as the source a later edit starts from.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture_editor/records/records.hpp"
#include "capture_shot/frames.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"

namespace orvane::captures {
struct FinishedCapture;
class WindowReaderHandle;
}  // namespace orvane::captures

namespace orvane::capture_edit {

// The pointer as a grab recorded it, in frame pixels.
struct GrabbedPointer {
  std::array<double, 2> at{};
  std::string shape_id;
  std::optional<std::string> name;  // the CSS cursor keyword
  double scale = 1.0;               // the shape's size multiplier
  CursorMark style;                 // the drawn-pointer style (size, texture, opacity, off)
};

// Everything that describes the moment a capture was started.
struct CaptureGrab {
  std::shared_ptr<const capture_shot::ScreenFrame> frame;
  std::string source_id;
  bool is_window = false;
  bool has_rect = false;
  double px_per_pt = 1.0;             // frame pixels per screen pixel, with a rectangle
  std::optional<double> pixel_ratio;  // the monitor's scale × px_per_pt
  std::optional<GrabbedPointer> pointer;
  std::optional<std::string> ink_png;  // the overlay's ink at frame size
  std::optional<Value> scene;          // {annotations, mosaics, next, doc, inkScene}
  std::optional<std::string> app, window_title, url;
  base::SystemTime captured_at{};
  std::shared_ptr<captures::WindowReaderHandle> ui_reader;
};

// The framing a capture is finished in: its spec and its layout for the crop's size.
struct FinishFraming {
  Value spec;
  capture_shot::FramingLayout layout;
};

// Scene units to frame pixels: a thousandth of the frame's width on a display; 1.28 ×
// px_per_pt on a window with a known rectangle, else 1.28.
double grab_scene_scale(const CaptureGrab& grab);

// The crop of a region (fractions of W × H): its pixels when it is not empty, else none.
std::optional<capture_shot::PixelRect> region_crop(const std::optional<Region>& region,
                                                   std::uint32_t width, std::uint32_t height);

// The finished capture of a grab. Errors: "screenshot frame is not BGRA" (mosaics on a frame
// that is not BGRA), the encoder's. Blocking.
Result<captures::FinishedCapture> finish_capture(CaptureGrab grab,
                                                 const std::optional<Region>& region,
                                                 const std::optional<FinishFraming>& framing);

// The label of a web address: host (user information dropped) and path, without query,
// fragment or trailing slashes; none for a scheme other than http or https.
std::optional<std::string> http_url_host(std::string_view url);
// RFC 3339 in UTC to whole milliseconds, trailing zeros of the fraction left out.
std::string rfc3339_time(base::SystemTime time);

}  // namespace orvane::capture_edit
