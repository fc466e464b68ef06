// The bodies of the capture editor's commands: canvas_new, capture_edit_open,
// capture_edit_save_draft,
// capture_edit_discard_draft, captures_set_title, capture_ocr, framing_preview and
// plugin_preview.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::capture_edit {

void install_capture_editor_commands(commands::Bodies& bodies);

}  // namespace orvane::capture_edit
