#include "orvane/base/log.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "log_target.hpp"

namespace orvane::screen_capture {
namespace {

// How late a stop is noticed while no frames come.
constexpr auto kFrameWait = std::chrono::milliseconds(200);

bool stop_set(const StopFlag& stop) {
  return stop && stop->load();
}

}  // namespace

void start_capture_stream(CaptureEngine& engine, std::string source_id, CaptureOptions options,
                          FrameSink sink, StopFlag stop) {
  auto target = engine.displays().find_source_by_id(engine.targets_for_id(source_id), source_id);
  if (!target) {
    log::warn(kTarget, "capture source {} vanished before stream start", source_id);
    return;
  }
  auto capturer = engine.build_capturer(capturer_options(*target, options));
  if (!capturer.ok()) {
    log::warn(kTarget, "failed to build capturer for {}: {}", source_id, capturer.error_text());
    return;
  }
  if (auto started = (*capturer)->start(); !started.ok()) {
    log::warn(kTarget, "failed to start capture stream for {}: {}", source_id,
              started.error_text());
    return;
  }
  log::info(kTarget, "capture started for {}", source_id);

  for (;;) {
    if (stop_set(stop)) break;
    auto next = (*capturer)->next_frame(kFrameWait);
    if (next.wait == Capturer::Wait::timed_out) continue;
    if (next.wait == Capturer::Wait::closed) break;
    if (stop_set(stop)) break;  // the frame in hand goes with the capturer
    auto frame = ScreenFrame::from_engine_frame(std::move(*next.frame));
    if (!frame) continue;
    if (!sink(std::move(*frame))) break;
  }

  (*capturer)->stop();
  log::info(kTarget, "capture stopped for {}", source_id);
  capturer.value().reset();
  sink = nullptr;
}

}  // namespace orvane::screen_capture
