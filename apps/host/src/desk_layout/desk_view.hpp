// The desk's face towards the pages: the desk view that the Settings page draws
// (get_roam_desk), the crossing snapshot, the shared current geometry, and the desk
// commands that edit the saved desk and the paired-peer list.
//
// The edits never talk to the desk task: they work on the stored records and the last
// published geometry; a successful save makes the hub announce the change, upon which the
// desk task lays the desk out again. The requests (permission, connect, plugins) only put a
// message on the desk task's channel through DeskRequests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk_layout/geometry.hpp"
#include "desk_layout/layout.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::commands {
class Bodies;
}

namespace orvane::desk_layout {

// Where the pointer is while it is away.
struct CrossingSummary {
  std::string host_id;
  std::string host_name;
  std::string source_id;
  bool settled = false;
  bool pinned = false;
  bool operator==(const CrossingSummary&) const = default;
};

struct MachineView {
  std::string host_id, host_name, address;
  bool connected = false, eligible = false, known = false;
  Size size;
  std::optional<Mount> mount;
  std::vector<DeskDisplay> screens;
  std::optional<Rect> frame;
  std::optional<FreeGaps> free;
  double seam = 0;
  std::optional<std::string> note;
  // What stood in the way when it could not be reached; the page says "Can't reach <name>: "
  // before it.
  std::optional<std::string> unreachable;
  bool needs_ok = false;
  std::uint8_t modifier_style = 0;
  bool remaps = false;
};

struct LoanView {
  std::string screen, to;
  bool open = false;
  std::optional<std::string> refused;
  bool touches = false;
  std::optional<DeskDisplay> display;
};

// Everything the desk view shows, rewritten by the desk task.
struct DeskViewState {
  bool crossing = false;
  std::vector<DeskDisplay> home_screens;
  Rect home_frame;
  FreeGaps home_free;
  std::vector<MachineView> machines;
  std::optional<CrossingSummary> away;
  std::vector<LoanView> loans;
};

// The process-wide current geometry: readers take a counted reference.
std::shared_ptr<const DeskGeometry> current_desk_geometry();
void publish_desk_geometry(std::shared_ptr<const DeskGeometry> geometry);

// Replaces the view; answers whether the away host id changed (the desk task then emits
// "crossing:changed").
bool publish_desk_view(DeskViewState state);
DeskViewState desk_view_state();
// Replaces only the away record; answers whether the away host id changed.
bool publish_crossing_summary(std::optional<CrossingSummary> away);
std::optional<CrossingSummary> crossing_snapshot();

// get_roam_desk's answer: {"supported","crossing","home","machines","away","loans"}.
json::Value desk_view_json(const DeskViewState& state);
json::Value roam_desk_view();

// The edits (null, or the error text the page shows).
Status mount_peer(hub::Hub& hub, const std::string& host_id, const std::string& to, Side side,
                  double at);
Status unmount_peer(hub::Hub& hub, const std::string& host_id);
Status forget_peer(hub::Hub& hub, const std::string& host_id);
Status lend_screen(hub::Hub& hub, const std::string& screen, const std::string& to);
Status unlend_screen(hub::Hub& hub, const std::string& screen);

// The desk task's channel as the request commands use it: each answers whether the
// message was queued (false before the desk task started or after it ended).
struct DeskRequests {
  std::function<bool(const std::string& host_id)> ask_permission;
  std::function<bool(const std::string& host_id)> connect;
  std::function<bool(const std::string& topic)> ask_peers;
};
void set_desk_requests(DeskRequests requests);
bool queue_roam_permission_request(const std::string& host_id);
bool queue_roam_connect(const std::string& host_id);
bool queue_peer_plugin_request(const std::string& topic);

// This machine's display scale at (0, 0) as the desk commands take it; 1 until set.
void set_display_scale_source(std::function<double()> scale);
double desk_display_scale();

// mount_roam_peer, unmount_roam_peer, forget_roam_peer, lend_roam_screen,
// unlend_roam_screen, get_roam_desk, request_roam_permission, connect_roam_peer,
// plugins_ask_peers and set_roam_modifier_style.
void install_desk_commands(commands::Bodies& bodies);
// The access checks' view of the paired peers (access.is_desk_peer, access.desk_peer_name,
// access.desk_peer_connected): a paired peer's host id, its host name, and whether its link
// is up.
void wire_desk_access_slots(std::shared_ptr<hub::Hub> hub);

}  // namespace orvane::desk_layout
