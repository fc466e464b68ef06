// The scripts the shell puts into every page of its windows.
//
// A page calls native code through `window.__ORVANE_BRIDGE__`:
//   invoke(command, args) -> Promise   resolves with the answer, rejects with the error text
//   listen(event, callback) -> stop    callback(payload, event) for every event sent to it
//   label                              the label of the page's window
// The call travels as a DOM event to a script in a world of its own, which alone can reach
// the native message handler and which adds the page's true origin; the answer comes back
// the same way. Only the top frame gets either script, so frames cannot call; and the shell
// lets no frame hold a document of the page's origin (srcdoc frames and frames of the
// program's origin are refused), so no frame can reach the page's bridge or document.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform::shell {

// The script world that carries calls, and the name of its message handler.
inline constexpr const char* kBridgeWorld = "orvane-bridge";
inline constexpr const char* kBridgeHandler = "orvane";

// The page's bridge object (the page's own world).
std::string page_bridge_script(std::string_view window_label);
// The carrier (the bridge world).
std::string carrier_script();
// Opens links that leave the window (target "_blank", or Ctrl or Shift held) with the
// desktop's handler, for http, https, mailto and tel links.
std::string link_opener_script();

// The reply text the carrier expects: "1" + JSON for a result, "0" + JSON for an error.
std::string encode_reply(bool ok, std::string_view body);
// The same for a result of raw bytes: "2" + the bytes in standard Base64.
std::string encode_bytes_reply(std::string_view bytes);

}  // namespace orvane::platform::shell
