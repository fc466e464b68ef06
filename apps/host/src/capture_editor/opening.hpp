// What the still editor starts from when it opens a capture: the edit record, the parked
// draft over it, the guessed headline, the areas offered as crops and a small grey picture
// of the frame, gathered into one answer for the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture_shot/regions.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::captures {
class CaptureStore;
}  // namespace orvane::captures
namespace orvane::hub {
class Hub;
}  // namespace orvane::hub

namespace orvane::capture_edit {

struct CanvasEntry;

// The saved areas of a source as areas offered as crops (kind "saved"), in stored order.
std::vector<capture_shot::AreaEntry> saved_area_entries(hub::Hub& hub, const std::string& source);

// The opening of a still capture: null when it cannot be edited here (a recording, no usable
// edit record, a retained frame that is gone). A capture id the library does not know fails
// with the library's text. With the hub, the saved areas of the capture's source are
// offered after its original area.
Result<json::Value> open_still_edit(const captures::CaptureStore& store, std::string_view id,
                                    hub::Hub* hub = nullptr);

// The opening of an open canvas that was never saved: no draft, no guess, `unsaved` true;
// with the hub, the saved areas of its source are offered.
json::Value open_canvas_edit(const captures::CaptureStore& store, const CanvasEntry& canvas,
                             hub::Hub* hub = nullptr);

}  // namespace orvane::capture_edit
