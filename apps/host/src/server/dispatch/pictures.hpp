// Pictures of shared sources for clients: previews for the source picker (480 px, JPEG
// quality 72, with the window's application icon) and stills (1568 px, quality 82), made
// away from the session's task and queued for the client as they are ready.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/sync.hpp"
#include "server/net/host_message.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::platform {
class WindowIcons;
}

namespace orvane::dispatch {

inline constexpr std::uint32_t kPreviewSide = 480;
inline constexpr std::uint8_t kPreviewQuality = 72;
inline constexpr std::uint32_t kStillSide = 1568;
inline constexpr std::uint8_t kStillQuality = 82;

using Outbox = std::shared_ptr<base::Queue<net::HostMessage>>;

// One frame of the source as a JPEG data URL; none when it cannot be grabbed or encoded.
std::optional<net::host::StillImage> still_image(hub::Hub& hub, const std::string& source_id);
// The preview message of one source (`icons` may be none: no icon).
std::optional<net::host::SourcePreview> source_preview_message(hub::Hub& hub,
                                                               const std::string& source_id,
                                                               platform::WindowIcons* icons);

// Grabs the still (none: no image) and queues the "still" answer.
void start_still(std::shared_ptr<hub::Hub> hub, std::string request_id,
                 std::optional<std::string> source_id, Outbox out, std::function<void()> wake);
// Queues a preview of every source the client may see, one after the other, then clears
// `in_flight`. Stops at the first preview the session can no longer take.
void start_previews(std::shared_ptr<hub::Hub> hub, std::optional<std::string> client_id, Outbox out,
                    std::function<void()> wake, std::shared_ptr<std::atomic<bool>> in_flight);

}  // namespace orvane::dispatch
