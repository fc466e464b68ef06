// What the session task may ask of the dispatcher's per-session state.
#pragma once

namespace orvane::dispatch {

// Fills "sessions.dispatcher_side".
void wire_session_side();

}  // namespace orvane::dispatch
