// The host's gates behind a connected client's requests: the permission checks of a
// session (which may raise an operator prompt but never wait for it), bringing a shared
// window to the front, the per-client gate of content transfers, virtual monitors lent to
// a paired computer, the route a client came by, the connection options an agent reads
// before it asks for a browser session, and the records of the activity view.
//
// Each table read here is locked only for its own lookup; no two locks are held at once.
// bring_source_to_front and create_lent_monitor may block and belong on blocking workers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/access.hpp"
#include "access/model.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::access {

using hub::Hub;

// ---- checks on a session's requests ----
// True when the request may go ahead now. When the state is ask with nothing remembered
// the operator is asked (under the client's principal kind and display name) and the
// answer is false for now; denied and unavailable answer false without a prompt.
bool check_or_ask_permission(Hub& hub, std::string_view client_id, PermissionResource r,
                             std::optional<std::string> detail = std::nullopt);
// Allowed, or ask with a remembered yes. Never asks.
bool permission_allowed_now(Hub& hub, std::string_view client_id, PermissionResource r);
// A client's explicit request: a remembered no is forgotten (a yes stays), then
// check_or_ask_permission.
bool ask_permission_again(Hub& hub, std::string_view client_id, PermissionResource r);
// The name, else "Unknown client".
std::string display_name_or_unknown(const std::optional<std::string>& name);

// ---- bringing a shared window to the front ----
enum class FrontOutcome : std::uint8_t {
  not_permitted = 0,      // the client may not use input (now)
  not_shared_window = 1,  // no source, not shared, or not a window source
  unsupported = 2,        // the window manager cannot activate windows
  not_found = 3,          // the window is gone
  declined = 4,           // the window could not be activated
  brought = 5,
};
// The text a failure shows; empty for `brought`.
std::string_view front_outcome_text(FrontOutcome outcome);
// "window:" followed by an unsigned 32-bit decimal number (an optional leading "+", at
// least one digit, nothing else).
std::optional<std::uint32_t> window_source_number(std::string_view source_id);
// Asks again for input first: a client refused earlier is asked about again, and the
// current call ends with not_permitted while the prompt waits.
FrontOutcome bring_source_to_front(Hub& hub, std::string_view client_id,
                                   std::optional<std::string_view> source_id);

// ---- content transfers ----
// Whether the client may take part in transfers of that consumer ("files", "plugins",
// "drawing", "captures", "desk-drag", "desk-files", "desk-clipboard"); false for any
// other name.
bool transfer_consumer_allowed(Hub& hub, std::string_view client_id, std::string_view consumer);
// The library-wants table: the consumers whose libraries each client asked for.
void note_library_want(Hub& hub, std::string_view client_id, std::string_view consumer);
void forget_library_wants(Hub& hub, std::string_view client_id);
bool client_has_consumer(Hub& hub, std::string_view client_id, std::string_view consumer);
// A paired computer, or a paired roam peer of the desk under that id.
bool is_roam_peer(Hub& hub, std::string_view client_id);

// ---- virtual monitors lent to a paired computer ----
enum class MonitorRefusal : std::uint8_t {
  denied,
  unsupported,
  size_out_of_range,
  no_free_slot,
  refused_by_system,
  never_capturable,
  stuck_mirroring,
};
// The new monitor's source id, or why there is none.
using LentMonitor = std::variant<std::string, MonitorRefusal>;
// "Orvane Lent Monitor - " + the trimmed name, or "Orvane Lent Monitor" when that is empty.
std::string lent_monitor_name(std::optional<std::string_view> display_name);
LentMonitor create_lent_monitor(Hub& hub, std::string_view client_id, std::uint32_t width,
                                std::uint32_t height, double device_pixel_ratio,
                                std::optional<std::string_view> display_name);

// ---- routes ----
// The route of a connection that came through the cloud relay (no address), or on the
// local address given (its text form).
ConnectedVia connection_route(Hub& hub, std::optional<std::string_view> local_address);
// The latest level of a client's inbound microphone (one sample for the whole host).
void note_inbound_mic_level(Hub& hub, float level);

// ---- what an agent reads before it asks for a browser session ----
// {"sources","interfaces","defaultInterfaceId","modes","virtualMonitor"} for the agent of
// that OAuth client; `prefer_loopback` when the agent called from a loopback address.
json::Value client_connection_options(Hub& hub, std::string_view agent_id, bool prefer_loopback);

// ---- the activity view's records ----
// The members "devices", "agentClients", "agentSessions", "cloudConversations",
// "allowed" and "pointerHere" of the activity view, in that order.
json::Value activity_entries(Hub& hub);
// A running recording: {"sourceId","paused","elapsedSecs"} (elapsed null when not finite).
json::Value recording_record(std::string_view source_id, bool paused, double elapsed_secs);
// A client of the watch feed: {"id","name","connectedAt"}.
struct Watcher {
  std::uint64_t id = 0;
  std::string name;
  std::string connected_at;  // RFC 3339; empty when the time has none
};
// Every watcher, in ascending id order.
json::Value watchers_record(std::vector<Watcher> watchers);
// A machine at the other end of a pointer crossing: {"id","name"}; null when none.
json::Value pointer_record(const std::optional<std::pair<std::string, std::string>>& machine);
// The name a transfer or the activity view shows for a client: its paired-device name,
// else its agent-client name, else the desk's name for that peer, else "a device".
std::string peer_display_name(Hub& hub, std::string_view client_id);
// The same without the last step: none when nothing names the client.
std::optional<std::string> known_peer_name(Hub& hub, std::string_view client_id);
// A camera picture: {"width","height","dataUrl"} with the JPEG in standard Base64.
json::Value camera_preview_record(std::uint32_t width, std::uint32_t height, std::string_view jpeg);

// ---- links to areas built after this one (start-up fills them) ----
namespace slots {
using SourceCheck = std::function<bool(std::string_view source_id)>;
using SourceList = std::function<json::Value()>;
// Answers a window number's activation as unsupported, not_found, declined or brought.
using WindowFront = std::function<FrontOutcome(std::uint32_t window)>;
using PeerCheck = std::function<bool(std::string_view client_id)>;
using PeerName = std::function<std::optional<std::string>(std::string_view client_id)>;
using Availability = std::function<bool()>;
// (client id, name, width, height, device pixel ratio) -> the source id or a refusal
// other than denied.
using CreateMonitor = std::function<LentMonitor(std::string_view, std::string_view, std::uint32_t,
                                                std::uint32_t, double)>;
using MonitorRecheck = std::function<void(Hub&)>;

// Whether the operator shares that source with clients; unfilled: nothing is shared.
extern wiring::Slot<SourceCheck> is_shared_source;
// The shared sources as a list of source records; unfilled: the empty list.
extern wiring::Slot<SourceList> shared_sources;
// Unfilled: unsupported.
extern wiring::Slot<WindowFront> bring_window_to_front;
// Whether a paired roam peer of the desk carries that client id; unfilled: none does.
extern wiring::Slot<PeerCheck> is_desk_peer;
// The desk's name for a paired roam peer; unfilled: none.
extern wiring::Slot<PeerName> desk_peer_name;
// Whether the desk's link to the paired roam peer of that host id is up; unfilled: none is.
extern wiring::Slot<PeerCheck> desk_peer_connected;
// Whether the plugin library is available; unfilled: it is not.
extern wiring::Slot<Availability> plugin_library_available;
// Unfilled: unsupported.
extern wiring::Slot<CreateMonitor> create_client_virtual_monitor;
// Run after any change of the virtual-monitor switch, the roam switch or a principal's
// rights: removes the clients' virtual monitors and lent screens that are no longer
// allowed. Unfilled: nothing is removed.
extern wiring::Slot<MonitorRecheck> recheck_virtual_monitors;
}  // namespace slots

}  // namespace orvane::access
