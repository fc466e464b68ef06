// The HUD shell's page commands and the slots it fills for the tray.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::commands {
class SharedState;
}
namespace orvane::hub {
class Hub;
}

namespace orvane::hud {

struct ControlsSources;
// What the controls HUD's record reads, from the program's shared objects.
ControlsSources controls_sources_of(commands::SharedState& state, hub::Hub* hub);

void install_hud_commands(commands::Bodies& b);
// The tray's captures-panel state, its show/hide item and its layout reset.
void wire_hud_slots();

}  // namespace orvane::hud
