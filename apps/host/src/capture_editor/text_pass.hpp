// The text pass of a still capture: the words on its retained frame (never the flattened
// picture, so ink and framing never reach the recogniser), read once and kept in the edit
// record under "ocr", boxes in retained-frame pixels. One pass runs at a time in the
// process; two requests for one capture recognise it once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "orvane/base/result.hpp"
#include "platform/ocr/ocr.hpp"

namespace orvane::captures {
class CaptureStore;
class CaptureId;
}  // namespace orvane::captures

namespace orvane::capture_edit {

// Recognises the lines of an encoded picture (the platform recogniser by default).
using TextRecogniser =
    std::function<Result<std::vector<platform::ocr::RecognizedLine>>(std::string_view encoded)>;

// The capture's text: the cached pass, or a fresh one stored in its record (its readingOff
// cleared). A pass whose retained frame changed while it was being read (a save burned
// mosaics into it) is read again from the new frame, so text under a redaction is never
// stored. Errors: "capture <id> is not editable", "capture <id> is a canvas: there is
// nothing on it that was not drawn there", "capture <id> was typeset: its text is the code
// block, read exactly", "reading <path>: ...", the recogniser's, the record write's.
Result<TextPass> read_capture_text(const captures::CaptureStore& store, std::string_view id,
                                   const TextRecogniser& recognise = {});

// The background reader's step for a new capture: the text pass, a warning naming the
// capture and the error when it fails ("not read"), then the description pass.
void read_new_capture(const captures::CaptureStore& store, const captures::CaptureId& id);

}  // namespace orvane::capture_edit
