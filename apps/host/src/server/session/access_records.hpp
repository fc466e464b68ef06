// What a connected client is told about each capability of the host: whether it may use
// it, whether using it asks the operator first, and why it cannot run here right now;
// and the permission questions the session task asks when permissions or devices change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/model.hpp"
#include "server/net/host_message.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::session {

using OptionalClient = std::optional<std::string>;

// Whether nothing at all is shared with devices: no source, and neither of the
// share-everything switches. A device may then neither point nor type.
bool nothing_shared(hub::Hub& hub);
inline constexpr std::string_view kNothingShared = "nothing-shared";
inline constexpr std::string_view kNothingSharedText =
    "nothing on this computer is shared with this device, so its input is refused";

// The record of one resource; empty before admission and while the resource's host
// switch is off. Input is refused, saying why, while nothing is shared.
net::host::ResourceAccess client_resource_access(hub::Hub& hub, const OptionalClient& client,
                                                 access::PermissionResource resource);
// The camera's record (false) or the microphone's (true), after their host switches.
net::host::ResourceAccess camera_or_mic_access(hub::Hub& hub, const OptionalClient& client,
                                               bool microphone);
net::host::MicState mic_state_message(hub::Hub& hub, const OptionalClient& client);
net::host::AxState ax_state_message(hub::Hub& hub, const OptionalClient& client);
net::host::TerminalState terminal_state_message(hub::Hub& hub, const OptionalClient& client);
net::host::VirtualMonitorState virtual_monitor_state_message(hub::Hub& hub,
                                                             const OptionalClient& client);
// The drawing, camera, microphone, audio, accessibility and virtual-monitor states, in that
// order: what an admitted client opens with, and what every push sends it again.
std::vector<net::HostMessage> capability_state_messages(hub::Hub& hub, const OptionalClient& client);

// The client's state for a resource with an "ask" settled by a remembered answer.
access::PermissionState effective_permission(hub::Hub& hub, const std::string& client,
                                             access::PermissionResource resource);
// True when the client's principal may no longer connect (denied or unavailable).
bool connect_refused(hub::Hub& hub, const std::string& client);
// True when what admitted the client is gone: an OAuth agent's OAuth client deleted or
// revoked, or a device's row no longer in the store (a failed lookup counts as gone).
bool principal_revoked(hub::Hub& hub, const std::string& client);

}  // namespace orvane::session
