// The client message dispatcher: every decoded message of a session reaches its arm here,
// behind the admission gate. It fills the sessions' dispatch slot.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "local_input/injector.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::platform::ax {
struct AxSystem;
}
namespace orvane::platform {
class SystemClipboard;
}

namespace orvane::dispatch {

// The body of each session's injection thread: performs the requests until the queue
// closes, reporting refused keys, the pointer watch of a controlled source and whether
// this computer takes synthetic input.
using InjectionBody =
    std::function<void(base::Queue<local_input::InputRequest>&,
                       std::function<void(local_input::KeyOutcome, std::string)>,
                       std::function<void(const local_input::PointerReport&)>,
                       std::function<void(bool)>)>;

// The injection body that drives this desktop through `system`.
InjectionBody desktop_injection(local_input::InjectionSystem system);

// What the sessions of `hub` inject with (set before clients connect; tests swap it).
void set_injection_body(hub::Hub& hub, InjectionBody body);

// What the sessions of `hub` read accessibility trees and act on elements with; unset:
// accessibility requests are answered without a result.
void set_ax_system(hub::Hub& hub, std::shared_ptr<const platform::ax::AxSystem> system);

// How the sessions of `hub` double-click an accessibility element with synthetic input;
// unset parts: the click is not posted ("no injector").
struct DoubleClickSystem {
  // None when a click at the screen point would reach the source, else why not.
  std::function<std::optional<std::string>(const std::string& source, double x, double y)>
      check_target;
  // Left down, up, down, up at the screen point; false when not all four were taken.
  std::function<bool(double x, double y)> post;
};
void set_double_click_system(hub::Hub& hub, DoubleClickSystem system);

// This machine's clipboard, which a crossed-in peer's text is written to and read back
// from at the end of its crossing; unset: clipboard text does not cross.
void set_clipboard(hub::Hub& hub, std::shared_ptr<platform::SystemClipboard> clipboard);

// Fills "sessions.dispatch_client_message".
void wire_dispatch_slots();
// Fills "access.create_client_virtual_monitor": the clients' virtual monitors come from
// the Hub's virtual-monitor backend.
void wire_client_monitors(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::dispatch
