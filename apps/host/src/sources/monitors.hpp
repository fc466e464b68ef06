// Virtual monitors made for one client each: a browser's extra screen, or a screen lent
// to a paired computer. At most four exist, one per client; each is shown to its own
// client alone and goes when the client goes, when the switch is turned off, when the
// client's rights no longer allow it and when the program exits. The table lives in the
// Hub (one lock, held only to copy or change entries); the displays themselves come from
// the Hub's virtual-monitor backend.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/gates.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "sources/lent_spots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::sources {

inline constexpr std::size_t kMostVirtualMonitors = 4;
inline constexpr std::string_view kDefaultMonitorName = "Orvane Virtual Monitor";

struct ClientMonitor {
  std::string client_name;
  std::string source_id;  // "display:N"
  std::optional<Spot> spot;
  std::uint32_t display = 0;
  bool ready = true;  // kept for callers that stream only a confirmed monitor
  std::uint32_t width = 0, height = 0;
  // A screen lent to a roam peer (asked for with a side) rather than an ordinary monitor.
  bool lent = false;
  std::optional<Side> side;
  std::string name;  // the display's name
};

// The identity serial of a client's display: the first four bytes (big-endian) of
// SHA-256 over the client id, 0 replaced by 1.
std::uint32_t monitor_serial(std::string_view client_id);
// Whether a requested size is taken: width 320 to 8192, height 240 to 8192, all finite,
// scale above 0.
bool monitor_size_allowed(double width, double height, double scale);

// The client's monitor: its existing one, or a new one (blocking, up to a few seconds).
// Refusals: unsupported, size out of range, no free slot, refused by the system, never
// capturable, stuck mirroring.
access::LentMonitor create_client_virtual_monitor(hub::Hub& hub, std::string_view client_id,
                                                  std::string_view name, std::uint32_t width,
                                                  std::uint32_t height, double scale = 1.0,
                                                  std::optional<Side> side = std::nullopt);
std::optional<ClientMonitor> client_virtual_monitor(hub::Hub& hub, std::string_view client_id);
// The source id of the client's monitor.
std::optional<std::string> client_virtual_monitor_id(hub::Hub& hub, std::string_view client_id);
// Whose monitor a source id is, when it is one of them.
std::optional<std::string> virtual_monitor_owner(hub::Hub& hub, std::string_view source_id);
// Whether the display number is one this program made and has not removed yet (also while
// it is still being placed).
bool virtual_display_set_holds(hub::Hub& hub, std::uint32_t display);
// Removes the client's entry and its display; false when the client had none.
bool destroy_client_virtual_monitor(hub::Hub& hub, std::string_view client_id);
// Every client's monitor, one by one (the switch went off).
void destroy_virtual_monitors(hub::Hub& hub);
// Every monitor at once, announced once, those still being made too (the program exits):
// no monitor is made after it.
void destroy_all_virtual_monitors(hub::Hub& hub);
// After any change of the switch or of a client's rights: removes every monitor when the
// switch is off, else the monitors of clients no longer allowed one.
void recheck_virtual_monitors(hub::Hub& hub);
// A hold on the client's current monitor: letting go destroys it, unless a newer monitor
// of the client replaced it meanwhile. Empty when the client has none.
std::shared_ptr<void> hold_client_monitor(const std::shared_ptr<hub::Hub>& hub,
                                          const std::string& client_id);
// Every client's entry, in byte order of the client ids.
std::vector<std::pair<std::string, ClientMonitor>> client_virtual_monitors(hub::Hub& hub);
// {"supported","needsSetup","enabled","active":[{"clientId","clientName","sourceId"}]}.
json::Value virtual_monitor_state(hub::Hub& hub);
// Sends the state to the pages, then the virtual-monitor and sources notices.
void emit_virtual_monitor_changed(hub::Hub& hub);
// Runs the display helper's set-up step, or its removal (blocking), then announces the state
// as the service reports it now, whatever the step's outcome. Without a virtual-monitor
// backend: "this build ships no display helper".
enum class DisplayHelperStep : std::uint8_t { set_up = 1, remove = 2 };
Status run_display_helper_step(hub::Hub& hub, DisplayHelperStep step);
// Remembers where lent displays were moved (the display arrangement changed).
void keep_lent_display_spot(hub::Hub& hub);

// The encode size of a monitor of w x h: within 3840 x 2160 (2160 x 3840 for a portrait
// one), never scaled up; the width a multiple of 4 (at least 4), the height of 2 (at
// least 2).
std::pair<std::uint32_t, std::uint32_t> monitor_stream_size(std::uint32_t w, std::uint32_t h);
// The size the client's picture streams at: only for exactly one requested id that is the
// client's monitor.
std::optional<std::pair<std::uint32_t, std::uint32_t>> virtual_monitor_stream_size(
    hub::Hub& hub, std::string_view client_id, const std::vector<std::string>& requested);

}  // namespace orvane::sources
