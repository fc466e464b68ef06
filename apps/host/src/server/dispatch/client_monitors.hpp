// Virtual monitors made for one client each: a browser's extra screen, or a screen lent
// to a paired computer. The table lives in the Hub (one lock, held only to copy or change
// an entry); the displays themselves come from the Hub's virtual-monitor backend.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/gates.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::dispatch {

struct ClientMonitor {
  std::string source_id;  // "display:N"
  std::uint32_t display = 0;
  bool ready = false;
  std::uint32_t width = 0, height = 0;
  // A screen lent to a roam peer (a paired computer) rather than an ordinary monitor.
  bool lent = false;
  std::string name;
};

// Makes the client's monitor (an earlier one of the same client goes first): blocking.
// Refusals: unsupported, size out of range, no free slot, refused by the system, never
// capturable, stuck mirroring.
access::LentMonitor create_client_virtual_monitor(hub::Hub& hub, std::string_view client_id,
                                                  std::string_view name, std::uint32_t width,
                                                  std::uint32_t height);
// The client's entry, ready or not.
std::optional<ClientMonitor> client_virtual_monitor(hub::Hub& hub, std::string_view client_id);
// The source id of the client's monitor once it is ready.
std::optional<std::string> client_virtual_monitor_id(hub::Hub& hub, std::string_view client_id);
// Whose monitor a source id is, when it is one of them.
std::optional<std::string> virtual_monitor_owner(hub::Hub& hub, std::string_view source_id);
// Removes the client's entry and its display; a client without one changes nothing.
void destroy_client_virtual_monitor(hub::Hub& hub, std::string_view client_id);
// A hold on the client's current monitor: letting go destroys it, unless a newer monitor
// of the client replaced it meanwhile. Empty when the client has none.
std::shared_ptr<void> hold_client_monitor(const std::shared_ptr<hub::Hub>& hub,
                                          const std::string& client_id);
// Removes each monitor whose client may no longer hold it: a lent screen needs roam, any
// other monitor virtual-monitor, allowed or asked with a remembered allow.
void recheck_client_virtual_monitors(hub::Hub& hub);
// Every client's entry.
std::vector<std::pair<std::string, ClientMonitor>> client_virtual_monitors(hub::Hub& hub);

// The encode size of a monitor of w x h: within 3840 x 2160 (2160 x 3840 for a portrait
// one), never scaled up; the width a multiple of 4 (at least 4), the height of 2 (at
// least 2).
std::pair<std::uint32_t, std::uint32_t> monitor_stream_size(std::uint32_t w, std::uint32_t h);
// The size the client's picture streams at: only for exactly one requested id that is the
// client's ready monitor.
std::optional<std::pair<std::uint32_t, std::uint32_t>> virtual_monitor_stream_size(
    hub::Hub& hub, std::string_view client_id, const std::vector<std::string>& requested);

// Fills "access.create_client_virtual_monitor" for the sessions of `hub`, and
// "access.recheck_client_virtual_monitors".
void wire_client_monitors(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::dispatch
