// The HUD shell's page commands and the slots it fills for the tray.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::hud {

void install_hud_commands(commands::Bodies& b);
// The tray's captures-panel state, its show/hide item and its layout reset.
void wire_hud_slots();

}  // namespace orvane::hud
