// The text and window readings of a capture. The text a recogniser read is stored in the
// capture's edit record in full-frame pixels; what a reader may see of it follows the
// operator's edits (redactions remove the lines under them, a crop keeps the lines mostly
// inside it, a framing moves them) and the operator can withhold it altogether. The window
// reading runs on a thread "capture-ax" of its own while the capture is saved.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_shot/frames.hpp"
#include "capture_shot/ui_windows.hpp"
#include "captures/ids.hpp"
#include "captures/sidecar.hpp"
#include "captures/sources.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::capture_shot {

using captures::TextLine;
using captures::TextPass;

// Where a cropped picture sits in its artifact (0, 0 without framing) and the crop in
// full-frame pixels.
struct TextCrop {
  std::int64_t offset_x = 0;
  std::int64_t offset_y = 0;
  PixelRect crop;
};

// The stored text as a reader may see it, or none.
std::optional<TextPass> text_pass(const json::Value& edit_record);
// The lines that no redaction box overlaps (touching edges do not overlap); none when no
// line is left.
std::optional<TextPass> drop_text_under_rects(const TextPass& pass,
                                              const std::vector<captures::Box>& boxes);
// The lines with at least half of their box inside the crop, cut to it and moved into the
// artifact; none when no line is left.
std::optional<TextPass> crop_text_lines(const TextPass& pass, const TextCrop& crop);

// The text recogniser's reading of a capture (stored in its edit record when it had none).
using CaptureTextReader =
    std::function<Result<TextPass>(const captures::CaptureStore&, const captures::CaptureId&)>;
// The text of a capture for a request made outside the editor. Refused when the operator
// withheld reading ("the operator has asked that nothing be read off capture <id>") or
// the text ("the operator has left the text out of capture <id>").
Result<TextPass> capture_text(const captures::CaptureStore& store, std::string_view id,
                              const CaptureTextReader& read_capture_text);

// The text reader of captures: recognizes the text of the capture's source picture with
// the system's recognizer and keeps it in the edit record under "ocr" (engine
// "tesseract"), unless the record already holds a reading. Failures are logged.
void read_capture_text_into_record(const captures::CaptureStore& store, const captures::CaptureId& id);
// The text pass of recognized lines, in reading order.
TextPass text_pass_of_lines(std::vector<platform::ocr::RecognizedLine> lines);

// Gathers what a description model would be given; this build has none, so it only logs.
void describe_screenshot(const captures::CaptureStore& store, std::string_view id);
// The z (0 when the fields have no number "z") and the text of a typed-text shape.
std::pair<double, std::string> scene_text_item(const json::Value& fields, std::string text);

// ---- the window reading ----

// What the window reading needs of the system.
struct WindowReading {
  std::shared_ptr<screen_capture::Displays> displays;
  std::shared_ptr<platform::ax::AxTreeReader> trees;
  // The shared cache of live trees, offered what the reading walks; may be null.
  std::shared_ptr<platform::ax::AxTreeCache> cache;
};

// The windows shown on a display, front to back, at most 12, each with the rectangles of
// the windows in front of it; windows with nothing left to show on the display are left
// out. None when the id names no display.
std::optional<std::vector<UiWindowEntry>> window_info_for_source(screen_capture::Displays& displays,
                                                                 std::string_view source_id);

// Reads the windows of a source for a W × H picture on a thread "capture-ax", one thread
// per window; the handle answers the reading ({"engine": "atspi", "windows": [...]}) or, when
// no window could be read, a failure. The first wait lasts at most 12 seconds; later waits
// answer what the first one got. None when W or H is 0, the source has no area or no
// windows, or the thread cannot start.
std::shared_ptr<captures::WindowReaderHandle> spawn_capture_ax_reader(const WindowReading& reading,
                                                                      std::string source_id,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height);
// The body of that thread: the windows read at once, one thread each, those that gave a
// tree kept in list order; logs "AX shot: <kept> of <n> windows in <time>". None when no
// window was kept.
std::optional<UiPass> run_ax_shot(platform::ax::AxTreeReader& reader,
                                  platform::ax::AxTreeCache* cache,
                                  const std::vector<UiWindowEntry>& windows,
                                  const CaptureGeometry& geometry);

// The parts of `rect` that none of `covering` overlaps, pieces under 2 × 2 dropped.
std::vector<platform::ScreenRect> visible_rects(const platform::ScreenRect& rect,
                                                const std::vector<platform::ScreenRect>& covering);

// TextPass from its JSON form; none when it is not one.
std::optional<TextPass> text_pass_from_json(const json::Value& v);

}  // namespace orvane::capture_shot
