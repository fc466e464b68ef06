// The still editor's submission as the page sends it (`submission` of the save, draft and
// preview commands), read by the record rules: an object by key or an array in key order;
// every key optional, null only where the record allows it; the first fault refuses all.
#pragma once

#include "capture_editor/save.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::capture_take {

Result<capture_edit::EditSubmission> read_edit_submission(const json::Value& submission);
// A framing chosen on a page: {spec (required, null allowed), pointer ({x, y} or null)}.
Result<capture_edit::FramingSubmission> read_framing_submission(const json::Value& framing);

}  // namespace orvane::capture_take
