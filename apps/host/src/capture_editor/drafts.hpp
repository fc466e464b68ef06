// Parking an unfinished edit as a draft, throwing it away, and naming a capture: the bodies
// of capture_edit_save_draft, capture_edit_discard_draft and captures_set_title.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::captures {
class CaptureStore;
}

namespace orvane::capture_edit {

inline constexpr std::string_view kCanvasNotParked =
    "a canvas has to be saved once before an edit to it can be parked";

// Refuses an unsaved canvas, then an id that is not a plain capture id ("invalid capture id:
// <id>", before any path is made from it), then writes the draft; a write failure comes back
// whole ("writing <path>: <cause>").
Status save_edit_draft(commands::SharedState& state, const captures::CaptureStore& store,
                       std::string_view capture_id, const json::Value& submission);
// Abandons an unsaved canvas, or removes the capture's draft file (a plain id only); never
// fails.
void discard_edit_draft(commands::SharedState& state, const captures::CaptureStore& store,
                        std::string_view capture_id);
// Retitles an unsaved canvas, or writes the title into the capture's manifest. A failure is
// answered in short form: its outermost message only.
Status set_capture_title_command(commands::SharedState& state, const captures::CaptureStore& store,
                                 std::string_view capture_id, std::string_view title);

// The outermost message of a file error ("writing <path>" without its cause); other texts
// unchanged.
std::string short_form(const Error& error);

}  // namespace orvane::capture_edit
