// The cursor area's page commands and its slots in other areas.
#pragma once

#include <filesystem>

namespace orvane::commands {
class Bodies;
}

namespace orvane::cursor {

// `cursor_textures`, `cursor_sprites`, `cursor_icons`.
void install_cursor_commands(commands::Bodies& b);
// The capture library's cursor lookup and the drawing sync's pointer hiding.
void wire_cursor_slots();
// Start-up: the registry under the data folder, the standard cursor names, the cursor shown.
void start_cursors(const std::filesystem::path& data_dir);
// The end: the pointer shows again (the X server would also undo the hide as we close).
void show_cursor_at_exit();

}  // namespace orvane::cursor
