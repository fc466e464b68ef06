// What a capture window shows: one capture, as the captures HUD describes it to the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::capture_window {

struct CaptureItem {
  std::string kind;         // "image" for a still capture, "video" for a recording
  std::string src;          // where the page loads the picture or video from
  std::string title;        // the capture's current name; may be empty
  std::string placeholder;  // the suggested name, shown when the title is blank
  std::string capture_id;   // captureId
  bool operator==(const CaptureItem&) const = default;
};

// An object with kind, src, title, captureId and an optional placeholder (every value a
// string; other keys ignored, a key given twice refused), or an array of the five in order.
Status read_json(json::Reader& r, CaptureItem& out);
// {"kind", "src", "title", "placeholder", "captureId"} in this order.
json::Value to_json(const CaptureItem& item);
// {"item": the item or null}: the answer of the state command and the "capture:open" payload.
json::Value item_envelope(const std::optional<CaptureItem>& item);

// "Orvane Editor - <name>", the name being the title, or the placeholder when the title is
// blank, without white space at either end; "Orvane Editor" when both are blank.
std::string capture_window_title(const CaptureItem& item);
// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvane::capture_window
