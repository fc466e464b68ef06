// Small readings for the pages: what handwritten strokes spell, and the application icons
// of the windows a page lists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "platform/ocr/ocr.hpp"

namespace orvane::platform {
class WindowIcons;
}

namespace orvane::capture_take {

// Recognises the lines of an encoded picture (the platform recogniser by default).
using LineReader =
    std::function<Result<std::vector<platform::ocr::RecognizedLine>>(std::string_view encoded)>;

// The text that strokes drawn black on white spell: `png` is the picture's standard Base64
// (no "data:" prefix). The recognised lines in reading order joined with one space; none
// when the picture does not decode, the recogniser fails (each logged at debug level) or
// nothing was read. Blocks the calling thread.
std::optional<std::string> read_handwriting(std::string_view png, const LineReader& read = {});

// {source id: "data:image/png;base64,..."} for each "window:<n>" id whose window has an
// icon; other ids, unknown windows and windows without an icon are left out.
json::Value window_icons_of(platform::WindowIcons* icons, const std::vector<std::string>& ids);

}  // namespace orvane::capture_take
