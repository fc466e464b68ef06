// The framing painters put into the program: the still painter and the compose behind the
// capture library's framing slots, the preview thread behind the editor's previews and the
// framing_preview and plugin_preview commands, and where the painters find plugins and the
// framing pictures.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "capture_shot/frames.hpp"

namespace orvane::framing {
struct PaintedFraming;
}

namespace orvane::app {

// Fills the framing slots; the painters read the desktop picture through the library.
void install_framing_painters();

// The capture library's layout record of a painted framing (a bare one when it frames
// nothing); the painted framing rides along for the compose.
capture_shot::FramingLayout framing_layout_of(
    std::shared_ptr<const framing::PaintedFraming> painted, std::uint32_t width,
    std::uint32_t height);
// Whether a painter lane is one of the still editor's live previews (painted on the preview
// thread, where a newer ask of the lane supersedes it); the others are stills and saves.
bool is_editor_preview_lane(std::string_view lane);

}  // namespace orvane::app
