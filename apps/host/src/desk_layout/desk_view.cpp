#include "desk_layout/desk_view.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "access/gates.hpp"
#include "commands/invoke.hpp"
#include "hub/hub.hpp"
#include "roam_link/paired_peers.hpp"
#include "sources/sharing.hpp"

namespace orvane::desk_layout {

namespace {

struct GeometrySlot {
  std::mutex mu;
  std::shared_ptr<const DeskGeometry> geometry;
};
GeometrySlot& geometry_slot() {
  static auto* slot = new GeometrySlot();  // outlives every reader at exit
  return *slot;
}

struct ViewSlot {
  std::mutex mu;
  DeskViewState state;
};
ViewSlot& view_slot() {
  static auto* slot = new ViewSlot();
  return *slot;
}

struct RequestSlot {
  std::mutex mu;
  DeskRequests requests;
  std::function<double()> scale;
};
RequestSlot& request_slot() {
  static auto* slot = new RequestSlot();
  return *slot;
}

// The geometry of this machine alone, before the desk task publishes its first picture.
std::shared_ptr<const DeskGeometry> empty_geometry() {
  return std::make_shared<const DeskGeometry>(layout_desk({}, Layout{}, {}));
}

json::Value number(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

json::Value display_json(const DeskDisplay& d) {
  json::Value v = json::Value::object();
  v["id"] = d.id;
  v["x"] = number(d.x);
  v["y"] = number(d.y);
  v["width"] = number(d.width);
  v["height"] = number(d.height);
  return v;
}

json::Value displays_json(const std::vector<DeskDisplay>& list) {
  json::Value a = json::Value::array();
  for (const auto& d : list) a.push_back(display_json(d));
  return a;
}

json::Value rect_json(const Rect& r) {
  json::Value v = json::Value::object();
  v["x"] = number(r.x);
  v["y"] = number(r.y);
  v["width"] = number(r.width);
  v["height"] = number(r.height);
  return v;
}

json::Value gaps_json(const FreeGaps& gaps) {
  json::Value v = json::Value::object();
  for (Side side : kSides) {
    json::Value list = json::Value::array();
    for (const auto& g : gaps[static_cast<std::size_t>(side)]) {
      json::Value gv = json::Value::object();
      gv["from"] = number(g.from);
      gv["to"] = number(g.to);
      list.push_back(std::move(gv));
    }
    v[std::string(side_name(side))] = std::move(list);
  }
  return v;
}

json::Value mount_json(const Mount& m) {
  json::Value v = json::Value::object();
  v["to"] = m.to;
  v["side"] = std::string(side_name(m.side));
  v["at"] = number(m.at);
  return v;
}

json::Value summary_json(const CrossingSummary& s) {
  json::Value v = json::Value::object();
  v["hostId"] = s.host_id;
  v["hostName"] = s.host_name;
  v["sourceId"] = s.source_id;
  v["settled"] = s.settled;
  v["pinned"] = s.pinned;
  return v;
}

json::Value text_or_null(const std::optional<std::string>& t) {
  return t ? json::Value(*t) : json::Value(nullptr);
}

DeskRequests requests() {
  auto& slot = request_slot();
  std::lock_guard lock(slot.mu);
  return slot.requests;
}

hub::Hub& hub_of(const commands::Args& a) {
  return a.shared<hub::Hub>("hub");
}

commands::Answer null_or(const Status& st) {
  if (!st.ok()) return st.error();
  return json::Value();
}

}  // namespace

std::shared_ptr<const DeskGeometry> current_desk_geometry() {
  auto& slot = geometry_slot();
  {
    std::lock_guard lock(slot.mu);
    if (slot.geometry) return slot.geometry;
  }
  auto empty = empty_geometry();
  std::lock_guard lock(slot.mu);
  if (!slot.geometry) slot.geometry = std::move(empty);
  return slot.geometry;
}

void publish_desk_geometry(std::shared_ptr<const DeskGeometry> geometry) {
  auto& slot = geometry_slot();
  std::lock_guard lock(slot.mu);
  slot.geometry = std::move(geometry);
}

bool publish_desk_view(DeskViewState state) {
  auto& slot = view_slot();
  std::lock_guard lock(slot.mu);
  const auto before =
      slot.state.away ? std::optional<std::string>(slot.state.away->host_id) : std::nullopt;
  const auto after = state.away ? std::optional<std::string>(state.away->host_id) : std::nullopt;
  slot.state = std::move(state);
  return before != after;
}

DeskViewState desk_view_state() {
  auto& slot = view_slot();
  std::lock_guard lock(slot.mu);
  return slot.state;
}

bool publish_crossing_summary(std::optional<CrossingSummary> away) {
  auto& slot = view_slot();
  std::lock_guard lock(slot.mu);
  const auto before =
      slot.state.away ? std::optional<std::string>(slot.state.away->host_id) : std::nullopt;
  const auto after = away ? std::optional<std::string>(away->host_id) : std::nullopt;
  slot.state.away = std::move(away);
  return before != after;
}

std::optional<CrossingSummary> crossing_snapshot() {
  auto& slot = view_slot();
  std::lock_guard lock(slot.mu);
  return slot.state.away;
}

json::Value desk_view_json(const DeskViewState& s) {
  json::Value v = json::Value::object();
  v["supported"] = true;
  v["crossing"] = s.crossing;
  json::Value home = json::Value::object();
  home["screens"] = displays_json(s.home_screens);
  home["frame"] = rect_json(s.home_frame);
  home["free"] = gaps_json(s.home_free);
  v["home"] = std::move(home);
  json::Value machines = json::Value::array();
  for (const auto& m : s.machines) {
    json::Value mv = json::Value::object();
    mv["hostId"] = m.host_id;
    mv["hostName"] = m.host_name;
    mv["address"] = m.address;
    mv["connected"] = m.connected;
    mv["eligible"] = m.eligible;
    mv["known"] = m.known;
    json::Value size = json::Value::object();
    size["width"] = number(m.size.width);
    size["height"] = number(m.size.height);
    mv["size"] = std::move(size);
    mv["mount"] = m.mount ? mount_json(*m.mount) : json::Value(nullptr);
    mv["screens"] = displays_json(m.screens);
    mv["frame"] = m.frame ? rect_json(*m.frame) : json::Value(nullptr);
    mv["free"] = m.free ? gaps_json(*m.free) : json::Value(nullptr);
    mv["seam"] = number(m.seam);
    mv["note"] = text_or_null(m.note);
    if (m.unreachable) mv["unreachable"] = *m.unreachable;
    mv["needsOk"] = m.needs_ok;
    mv["modifierStyle"] = std::string(roam_link::modifier_style_name(m.modifier_style));
    mv["remaps"] = m.remaps;
    machines.push_back(std::move(mv));
  }
  v["machines"] = std::move(machines);
  v["away"] = s.away ? summary_json(*s.away) : json::Value(nullptr);
  json::Value loans = json::Value::array();
  for (const auto& l : s.loans) {
    json::Value lv = json::Value::object();
    lv["screen"] = l.screen;
    lv["to"] = l.to;
    lv["open"] = l.open;
    lv["refused"] = text_or_null(l.refused);
    lv["touches"] = l.touches;
    lv["display"] = l.display ? display_json(*l.display) : json::Value(nullptr);
    loans.push_back(std::move(lv));
  }
  v["loans"] = std::move(loans);
  return v;
}

json::Value roam_desk_view() {
  return desk_view_json(desk_view_state());
}

Status mount_peer(hub::Hub& hub, const std::string& host_id, const std::string& to, Side side,
                  double at) {
  const auto g = current_desk_geometry();
  if (!g->find(to)) return fail(to + " isn't on the desk to hang anything on");
  Size size;
  if (const PlacedMachine* placed = g->find(host_id)) {
    size = placed->size;
  } else {
    const auto peers = roam_link::load_paired_peers(hub);
    auto it = std::find_if(peers.begin(), peers.end(),
                           [&](const Peer& p) { return p.host_id == host_id; });
    if (it == peers.end()) return fail(host_id + " isn't paired with this computer");
    size = saved_screens_size(it->screens, desk_display_scale());
  }
  const double extent = is_vertical_edge(side) ? size.height : size.width;
  const double stored = place_at(*g, host_id, to, side, extent, at);
  auto saved = edit_saved_desk(hub, [&](Layout& layout, std::optional<std::string>& refusal) {
    if (!layout.mount(host_id, to, side, stored)) {
      refusal = "a computer can't hang off something hanging off it";
      return false;
    }
    return true;
  });
  if (!saved.ok()) return saved.error();
  return {};
}

Status unmount_peer(hub::Hub& hub, const std::string& host_id) {
  const auto g = current_desk_geometry();
  auto saved = edit_saved_desk(
      hub, [&](Layout& layout, std::optional<std::string>&) { return layout.unhang(*g, host_id); });
  if (!saved.ok()) return saved.error();
  return {};
}

Status forget_peer(hub::Hub& hub, const std::string& host_id) {
  auto forgotten = roam_link::forget_paired_peer(hub, host_id);
  if (!forgotten.ok()) return forgotten.error();
  const auto g = current_desk_geometry();
  auto saved = edit_saved_desk(hub, [&](Layout& layout, std::optional<std::string>&) {
    const std::size_t loans = layout.loans.size();
    layout.drop_loans_to(host_id);
    const bool unhung = layout.unhang(*g, host_id);
    return unhung || layout.loans.size() < loans;
  });
  if (!saved.ok()) return saved.error();
  return {};
}

Status lend_screen(hub::Hub& hub, const std::string& screen, const std::string& to) {
  bool found = false;
  for (const auto& s : sources::list_displays(hub)) {
    if (s.id == screen && s.kind == screen_capture::MediaSourceKind::display &&
        !sources::is_virtual_monitor_display(hub, s.id)) {
      found = true;
      break;
    }
  }
  if (!found) return fail(screen + " isn't one of this computer's screens");
  const auto g = current_desk_geometry();
  if (to == kHome || !g->find(to)) return fail(to + " isn't on the desk");
  auto saved = edit_saved_desk(
      hub, [&](Layout& layout, std::optional<std::string>&) { return layout.lend(screen, to); });
  if (!saved.ok()) return saved.error();
  return {};
}

Status unlend_screen(hub::Hub& hub, const std::string& screen) {
  auto saved = edit_saved_desk(hub, [&](Layout& layout, std::optional<std::string>&) {
    const std::size_t loans = layout.loans.size();
    layout.drop_loan_of(screen);
    return layout.loans.size() < loans;
  });
  if (!saved.ok()) return saved.error();
  return {};
}

void set_desk_requests(DeskRequests r) {
  auto& slot = request_slot();
  std::lock_guard lock(slot.mu);
  slot.requests = std::move(r);
}

bool queue_roam_permission_request(const std::string& host_id) {
  auto r = requests();
  return r.ask_permission && r.ask_permission(host_id);
}

bool queue_roam_connect(const std::string& host_id) {
  auto r = requests();
  return r.connect && r.connect(host_id);
}

bool queue_peer_plugin_request(const std::string& topic) {
  auto r = requests();
  return r.ask_peers && r.ask_peers(topic);
}

void set_display_scale_source(std::function<double()> scale) {
  auto& slot = request_slot();
  std::lock_guard lock(slot.mu);
  slot.scale = std::move(scale);
}

double desk_display_scale() {
  std::function<double()> scale;
  {
    auto& slot = request_slot();
    std::lock_guard lock(slot.mu);
    scale = slot.scale;
  }
  const double s = scale ? scale() : 1;
  return std::isfinite(s) && s > 0 ? s : 1;
}

void install_desk_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("mount_roam_peer", [](const Args& a) -> Answer {
    const auto& side = a.get<commands::Variant>("side");
    return null_or(mount_peer(hub_of(a), a.get<std::string>("hostId"), a.get<std::string>("to"),
                              static_cast<Side>(side.index), a.get<double>("at")));
  });
  b.sync("unmount_roam_peer", [](const Args& a) -> Answer {
    return null_or(unmount_peer(hub_of(a), a.get<std::string>("hostId")));
  });
  b.sync("forget_roam_peer", [](const Args& a) -> Answer {
    return null_or(forget_peer(hub_of(a), a.get<std::string>("hostId")));
  });
  b.sync("lend_roam_screen", [](const Args& a) -> Answer {
    return null_or(lend_screen(hub_of(a), a.get<std::string>("screen"), a.get<std::string>("to")));
  });
  b.sync("unlend_roam_screen", [](const Args& a) -> Answer {
    return null_or(unlend_screen(hub_of(a), a.get<std::string>("screen")));
  });
  b.sync("get_roam_desk", [](const Args&) -> Answer { return roam_desk_view(); });
  b.sync("request_roam_permission", [](const Args& a) -> Answer {
    return queue_roam_permission_request(a.get<std::string>("hostId"));
  });
  b.sync("connect_roam_peer",
         [](const Args& a) -> Answer { return queue_roam_connect(a.get<std::string>("hostId")); });
  b.sync("plugins_ask_peers", [](const Args&) -> Answer {
    (void)queue_peer_plugin_request("plugins");
    return json::Value();
  });
  b.sync("set_roam_modifier_style", [](const Args& a) -> Answer {
    const auto& name = a.get<std::string>("style");
    const auto style = roam_link::modifier_style_of(name);
    if (!style) return fail(name + " is not a way to read a modifier");
    auto changed =
        roam_link::set_peer_modifier_style(hub_of(a), a.get<std::string>("hostId"), *style);
    if (!changed.ok()) return changed.error();
    return json::Value();
  });
}

void wire_desk_access_slots(std::shared_ptr<hub::Hub> hub) {
  std::weak_ptr<hub::Hub> weak = hub;
  access::slots::is_desk_peer.fill([weak](std::string_view id) {
    auto h = weak.lock();
    return h && roam_link::is_paired_peer(*h, id);
  });
  access::slots::desk_peer_name.fill([weak](std::string_view id) -> std::optional<std::string> {
    auto h = weak.lock();
    if (!h) return std::nullopt;
    return roam_link::paired_peer_name(*h, id);
  });
  access::slots::desk_peer_connected.fill([](std::string_view id) {
    const DeskViewState state = desk_view_state();
    return std::any_of(state.machines.begin(), state.machines.end(),
                       [&](const MachineView& m) { return m.host_id == id && m.connected; });
  });
}

}  // namespace orvane::desk_layout
