// The captures HUD's state record ("captures:state"): whether the viewed source has a
// drawing, the drawing switch, the live captures, the agent feed that is watching, the
// transfer offers and the machines a capture can go to. Recomputed for every push.
#pragma once

#include "orvane/json/value.hpp"

namespace orvane::commands {
class SharedState;
}

namespace orvane::capture_take {

// {drawingPresent, drawingEnabled, captures, watcher, offers, transferTargets}. Never
// fails: what is not registered gives its empty part.
json::Value captures_state(commands::SharedState& app);

// Whether the captures HUD shows: its panel is not hidden and it has captures or offers.
bool captures_hud_shown(commands::SharedState& app, const json::Value& state);
// Builds the state and hands it to the captures HUD's window job, which makes, shows or
// hides the window and sends "captures:state". Any thread; never waits for the window.
void push_capture_hud(commands::SharedState& app);

}  // namespace orvane::capture_take
