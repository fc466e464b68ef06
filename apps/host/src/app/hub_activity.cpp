#include "app/hub_activity.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/model.hpp"
#include "hub/hub.hpp"
#include "recording/hub_recording.hpp"
#include "sources/monitors.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host_drawing.hpp"
#include "terminals/records.hpp"
#include "transfers/book.hpp"

namespace orvane::app {

namespace {

using access::PermissionResource;

constexpr std::array<std::pair<PermissionResource, const char*>, 8> kResourceLabels = {{
    {PermissionResource::input, "Remote input"},
    {PermissionResource::roam, "Roam"},
    {PermissionResource::terminal, "Terminal"},
    {PermissionResource::drawing, "Drawing"},
    {PermissionResource::camera_microphone, "Virtual cam & mic"},
    {PermissionResource::audio, "System audio"},
    {PermissionResource::virtual_monitor, "Virtual monitors"},
    {PermissionResource::record, "Camera and sound in recordings"},
}};

std::vector<PermissionResource> resources_asked(std::string_view kind) {
  using R = PermissionResource;
  if (kind == "computer") return {R::roam};
  std::vector<R> out = {R::input, R::terminal,       R::drawing, R::camera_microphone,
                        R::audio, R::virtual_monitor};
  if (kind == "agent") out.push_back(R::record);
  return out;
}

template <class State>
json::Value allowed_list(std::string_view kind, State&& state_of) {
  json::Value list = json::Value::array();
  for (const auto& [resource, label] : kResourceLabels) {
    const auto asked = resources_asked(kind);
    if (std::find(asked.begin(), asked.end(), resource) == asked.end()) continue;
    if (state_of(resource) != access::PermissionState::allowed) continue;
    list.push_back({{"resource", std::string(access::wire_name(resource))}, {"label", label}});
  }
  return list;
}

std::string text_of(const json::Value& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json::Value array_or_empty(json::Value v) {
  return v.is_array() ? std::move(v) : json::Value::array();
}

}  // namespace

json::Value hub_activity(hub::Hub& hub, json::Value watchers) {
  json::Value devices = array_or_empty(access::list_devices(hub));
  json::Value clients = array_or_empty(access::list_agent_clients(hub));
  json::Value sessions = array_or_empty(access::list_agent_sessions(hub));

  json::Value allowed = json::Value::object();
  for (const auto& row : devices) {
    const std::string id = text_of(row, "clientId");
    allowed[id] = allowed_list(text_of(row, "kind"), [&](PermissionResource r) {
      return access::client_permission_state(hub, id, r);
    });
  }
  for (const auto& row : clients) {
    const std::string id = text_of(row, "clientId");
    allowed[id] = allowed_list(
        "agent", [&](PermissionResource r) { return access::client_permission_state(hub, id, r); });
  }
  for (const auto& row : sessions) {
    const std::string id = text_of(row, "sessionId");
    const std::string oauth = text_of(row, "oauthClientId");
    allowed[id] = allowed_list("agent", [&](PermissionResource r) {
      return access::agent_permission_state(hub, oauth, id, r);
    });
  }

  json::Value terminals = json::Value::array();
  for (const auto& t : terminals::terminal_activity(hub)) {
    terminals.push_back(terminals::write_activity_terminal(t));
  }
  json::Value ink = json::Value::array();
  for (const auto& id : hub.area<surface::SourceDrawingNotes>().sources_with_drawing()) {
    ink.push_back(id);
  }

  json::Value a = json::Value::object();
  a["devices"] = std::move(devices);
  a["agentClients"] = std::move(clients);
  a["agentSessions"] = std::move(sessions);
  a["cloudConversations"] = array_or_empty(access::list_cloud_conversations(hub));
  a["watchers"] = watchers.is_array() ? std::move(watchers) : json::Value::array();
  a["allowed"] = std::move(allowed);
  a["terminals"] = std::move(terminals);
  a["virtualMonitors"] = sources::virtual_monitor_state(hub);
  a["viewing"] = nullptr;
  if (auto rec = recording::recording_elapsed(hub)) {
    a["recording"] = {
        {"sourceId", rec->source_id}, {"elapsedSecs", rec->secs}, {"paused", rec->paused}};
  } else {
    a["recording"] = nullptr;
  }
  a["drawing"] = hub.area<surface::HostDrawing>().state() != surface::HostDrawState::off;
  a["ink"] = std::move(ink);
  // Each running transfer of the live engines, with the peer's display name.
  json::Value moving = json::Value::array();
  for (const auto& engine : transfers::live_transfer_engines(hub)) {
    for (const auto& p : engine->running_transfers()) {
      json::Value entry = transfers::progress_json(p);
      entry["peerName"] = transfers::transfer_peer_name(hub, p.peer);
      moving.push_back(std::move(entry));
    }
  }
  a["transfers"] = std::move(moving);
  a["pointerAway"] = nullptr;
  json::Value here = nullptr;
  if (auto holder = hub.crossing_owner()) {
    here = {{"id", *holder}, {"name", access::device_name(hub, *holder).value_or(*holder)}};
  }
  a["pointerHere"] = std::move(here);
  return a;
}

}  // namespace orvane::app
