#include "platform/vcam_feed/vcam_feed.hpp"

#include <chrono>
#include <thread>

#include "orvane/base/log.hpp"

namespace orvane::platform {

void watch_vcam_viewers(VcamFeed& feed, const std::atomic<bool>& stop,
                        const std::function<void(std::optional<std::int64_t>)>& report) {
  auto viewers = feed.open_viewers();
  if (!viewers.ok()) {
    log::warn("orvane::camera_ext::vcam_feed::imp",
              "vcam viewers: couldn't open the seat section: {}", viewers.error_text());
    report(std::nullopt);
    return;
  }
  while (!stop.load()) {
    report((*viewers)->count());
    for (int i = 0; i < 4 && !stop.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvane::platform
