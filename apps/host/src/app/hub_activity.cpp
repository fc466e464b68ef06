#include "app/hub_activity.hpp"

#include <optional>
#include <string>
#include <utility>

#include "access/devices.hpp"
#include "access/gates.hpp"
#include "desk_layout/desk_view.hpp"
#include "hub/hub.hpp"
#include "recording/hub_recording.hpp"
#include "sources/monitors.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host_drawing.hpp"
#include "terminals/records.hpp"
#include "transfers/book.hpp"

namespace orvane::app {

namespace {

json::Value array_or_empty(json::Value v) {
  return v.is_array() ? std::move(v) : json::Value::array();
}

}  // namespace

json::Value hub_activity(hub::Hub& hub, json::Value watchers) {
  // Who is connected and what each may use now, with the client holding the pointer.
  json::Value entries = access::activity_entries(hub);

  json::Value terminals = json::Value::array();
  for (const auto& t : terminals::terminal_activity(hub)) {
    terminals.push_back(terminals::write_activity_terminal(t));
  }
  json::Value ink = json::Value::array();
  for (const auto& id : hub.area<surface::SourceDrawingNotes>().sources_with_drawing()) {
    ink.push_back(id);
  }

  json::Value a = json::Value::object();
  a["devices"] = std::move(entries["devices"]);
  a["agentClients"] = std::move(entries["agentClients"]);
  a["agentSessions"] = array_or_empty(std::move(entries["agentSessions"]));
  a["cloudConversations"] = array_or_empty(std::move(entries["cloudConversations"]));
  a["watchers"] = watchers.is_array() ? std::move(watchers) : json::Value::array();
  a["allowed"] = std::move(entries["allowed"]);
  a["terminals"] = std::move(terminals);
  a["virtualMonitors"] = sources::virtual_monitor_state(hub);
  // A source is shared while a viewer that is there is shown it.
  if (auto viewed = hub.shown_source()) {
    a["viewing"] = *viewed;
  } else {
    a["viewing"] = nullptr;
  }
  if (auto rec = recording::recording_elapsed(hub)) {
    a["recording"] = access::recording_record(rec->source_id, rec->paused, rec->secs);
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
  std::optional<std::pair<std::string, std::string>> away;
  if (auto crossing = desk_layout::crossing_snapshot()) {
    // Named as the lists name it: with its short id where another bears its name.
    away.emplace(crossing->host_id,
                 crossing->host_name.empty()
                     ? crossing->host_id
                     : access::shown_peer_name(hub, crossing->host_id, crossing->host_name));
  }
  a["pointerAway"] = access::pointer_record(away);
  a["pointerHere"] = std::move(entries["pointerHere"]);
  return a;
}

}  // namespace orvane::app
