// Saving an edited still capture: the capture is rebuilt from its retained frame (never from
// the picture flattened by an earlier save). Mosaics are baked into a copy of the frame (and
// into the frame itself when the operator burns them), the picture is cropped, the ink, the
// pointer and the framing are flattened over it, the capture's files, sidecar and guess are
// rewritten, and the edit record is written last: a save that fails keeps the old record
// and the draft. The whole save holds the capture's record lock, so the text pass, the
// window reader and UI deletion never interleave with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_editor/preview.hpp"
#include "capture_editor/records/records.hpp"
#include "captures/sidecar.hpp"
#include "orvane/base/result.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::capture_edit {

// The framing chosen on a page: its spec (kept as given) and the pointer in the pixels of
// the cropped picture, when the framing follows one.
struct FramingSubmission {
  Value spec;
  std::optional<std::array<double, 2>> pointer;
};

// Everything the still editor decided about one capture, as the page hands it over.
struct EditSubmission {
  std::optional<Region> crop;      // fractions of the retained frame
  std::optional<Value> scene;      // the draw scene document
  std::optional<std::string> ink;  // the page's ink as a PNG data URL
  std::optional<InkScene> ink_scene;
  std::vector<LogicalAnnotation> annotations;
  std::vector<draw::LogicalMosaic> mosaics;
  bool burn_mosaics = false;
  bool annotations_off = false;
  std::optional<CursorMark> cursor;
  std::optional<std::string> background;
  std::optional<FramingSubmission> framing;
  bool text_off = false;
  bool ui_off = false;
  std::optional<GuessEdit> guess;
  std::optional<CodeSource> code;
  std::optional<std::string> sheet;  // the re-typeset code sheet as a PNG data URL
};

// The members of a submission that the preview and the save's decorations read.
PreviewSubmission preview_submission_of(const EditSubmission& submission);

// Whether a record's frame file names a plain file inside ".sources": not empty, no
// separator, not "." or "..".
bool is_plain_file_name(std::string_view name);

// The redaction rectangles of a submission in retained-frame pixels (x, y, width, height):
// the bounding boxes of its four-point mosaics, then the boxes of its fully opaque
// highlights, each clamped to the frame of W × H.
std::vector<IntBox> redaction_rects(const EditSubmission& submission, double unit,
                                    std::uint32_t width, std::uint32_t height);
// Whether a colour text is translucent: "#rgba" with an alpha other than f, or "#rrggbbaa"
// with an alpha other than ff.
bool colour_is_translucent(std::string_view colour);

// The framing stored in the new record: the painted one, else the submitted spec at
// (0, 0) over the picture, else the previous one.
std::optional<Framing> framing_to_store(const std::optional<Framing>& painted,
                                        const std::optional<FramingSubmission>& submitted,
                                        std::uint32_t width, std::uint32_t height,
                                        const std::optional<Framing>& previous);

// Annotations in artifact pixels: each coordinate × `unit`, less the crop's origin, rounded,
// plus the placement (px, py); those wholly outside the crop are left out, the order kept.
std::vector<captures::SidecarAnnotation> artifact_annotations(
    const std::vector<LogicalAnnotation>& annotations, double unit, const IntBox& crop,
    std::int64_t px, std::int64_t py);

// Saves the edit of the still capture `id`. Errors: "capture <id> is not editable", and
// those of `reencode_edited_capture`.
Status save_still_edit(const captures::CaptureStore& store, std::string_view id,
                       const EditSubmission& submission);
// Rebuilds the capture from `record` and `submission`. Errors: "the re-rendered code sheet
// is not a readable PNG", "the retained frame of capture <id> is not a plain file name",
// "reading the frame behind <id>: ...", "encoding the redacted retained frame: ...",
// "re-encoding the edited capture: ...", "writing <path>: ...", and the library's own.
// With a canvas entry the open canvas is saved as a new capture under its id (its time and
// title from the entry; no guess).
Status reencode_edited_capture(const captures::CaptureStore& store, std::string_view id,
                               const EditRecord& record, const EditSubmission& submission,
                               const CanvasEntry* canvas = nullptr);

// Deletes a still capture's interface elements for good: its record keeps no reading and
// says so (uiDeleted, uiOff cleared), and the sidecar loses its "ui" block; both under the
// capture's record lock. A capture without a record still loses the sidecar block.
Status delete_ui_elements(const captures::CaptureStore& store, std::string_view id);

// The interface reading without the elements under any rectangle (an element under one
// loses its texts, and goes when none of its children stays); none when no window is left.
std::optional<UiPass> drop_ui_under_rects(const UiPass& pass, const std::vector<IntBox>& rects);
// The reading cut to the crop (x, y, width, height in frame pixels) and moved by the
// placement offset: windows wholly outside go, elements outside the crop go, boxes are cut
// to it. None when no window is left.
std::optional<UiPass> crop_ui_pass(const UiPass& pass, const IntBox& crop, std::int64_t offset_x,
                                   std::int64_t offset_y);

}  // namespace orvane::capture_edit
