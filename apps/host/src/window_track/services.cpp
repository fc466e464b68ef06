#include "window_track/services.hpp"

#include <unistd.h>

#include <mutex>

namespace orvane::window_track {

namespace slots {
wiring::Slot<std::function<void(const std::string& source)>> mark_ax_tree_stale{
    "window_track.mark_ax_tree_stale"};
wiring::Slot<std::function<void()>> start_ax_refresh{"window_track.start_ax_refresh"};
}  // namespace slots
namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<const TrackServices> services = std::make_shared<TrackServices>();
  ClipSinks sinks;
};

Installed& installed() {
  static auto* i = new Installed();  // read by threads that may run past static destruction
  return *i;
}

}  // namespace

std::shared_ptr<const TrackServices> track_services() {
  auto& i = installed();
  std::lock_guard lock(i.mu);
  return i.services;
}

void install_track_services(TrackServices services) {
  auto& i = installed();
  std::lock_guard lock(i.mu);
  i.services = std::make_shared<const TrackServices>(std::move(services));
}

void install_clip_sinks(ClipSinks sinks) {
  auto& i = installed();
  std::lock_guard lock(i.mu);
  i.sinks = std::move(sinks);
}

ClipSinks clip_sinks() {
  auto& i = installed();
  std::lock_guard lock(i.mu);
  return i.sinks;
}

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace orvane::window_track
