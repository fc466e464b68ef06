// What the still editor starts from when it opens a capture: the edit record, the parked
// draft over it, the guessed headline, the areas offered as crops and a small grey picture
// of the frame, gathered into one answer for the page.
#pragma once

#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::captures {
class CaptureStore;
}  // namespace orvane::captures

namespace orvane::capture_edit {

struct CanvasEntry;

// The opening of a still capture: null when it cannot be edited here (a recording, no usable
// edit record, a retained frame that is gone). A capture id the library does not know fails
// with the library's text.
Result<json::Value> open_still_edit(const captures::CaptureStore& store, std::string_view id);

// The opening of an open canvas that was never saved: no draft, no guess, `unsaved` true.
json::Value open_canvas_edit(const captures::CaptureStore& store, const CanvasEntry& canvas);

}  // namespace orvane::capture_edit
