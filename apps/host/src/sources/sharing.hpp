// What this computer can show and what the operator agreed to show: its displays and
// windows as source records, the set of shared sources with the two share-all switches,
// and the one check every remote path asks before it shows a source to a client or an
// agent. A client's own virtual monitor is shown to that client alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::sources {

using screen_capture::MediaSource;

inline constexpr std::string_view kSharedSourcesKey = "shared_sources";
inline constexpr std::string_view kShareAllWindowsKey = "share_all_windows";
inline constexpr std::string_view kShareAllScreensKey = "share_all_screens";

// {"id","kind","title","width","height"} with "app", "contentWidth", "contentHeight" and
// "origin" when known.
json::Value media_source_json(const MediaSource& s);
json::Value media_sources_json(const std::vector<MediaSource>& list);

// The capture backend's displays, in its order (a slow listing is logged).
std::vector<MediaSource> list_displays(hub::Hub& hub);
// {"permission": {"supported","granted"}, "available": [...], "shared": [...]}; no
// virtual-monitor display is offered.
json::Value list_capture_sources(hub::Hub& hub);

// The shared set, sorted by the ids' bytes.
std::vector<std::string> shared_sources(hub::Hub& hub);
// Replaces the shared set and keeps it in the store. Virtual-monitor displays are dropped,
// and so are sources that no longer exist while the listing names any.
void set_shared_sources(hub::Hub& hub, const std::vector<std::string>& ids);
// A switch is on only when its row holds exactly "true".
bool share_all_setting(hub::Hub& hub, std::string_view key);
Status set_share_all_windows(hub::Hub& hub, bool on);
Status set_share_all_screens(hub::Hub& hub, bool on);

// Whether the id names a display made as a client's virtual monitor.
bool is_virtual_monitor_display(hub::Hub& hub, std::string_view id);
// Whether the source is shared with remote viewers and agents in general.
bool is_shared_source(hub::Hub& hub, std::string_view id);
// Whether the source may be shown to that client (none: an agent or nobody in particular):
// a client's virtual monitor to that client alone, any other source as the program's
// sharing test (the slot "access.is_shared_source") answers. Every path that shows a
// source to someone asks this.
bool is_shared_with_client(hub::Hub& hub, const std::optional<std::string>& client_id,
                           std::string_view id);
// The shared sources that exist now, displays first, without virtual-monitor displays.
std::vector<MediaSource> list_shared_sources(hub::Hub& hub);

// The text a view of a source gets when the source is gone or no longer shared.
inline constexpr std::string_view kSourceNotSharedText = "the requested source is unavailable";

}  // namespace orvane::sources
