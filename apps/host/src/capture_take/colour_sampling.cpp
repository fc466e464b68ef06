#include "capture_take/colour_sampling.hpp"

#include <exception>

#include "capture_shot/sampler.hpp"
#include "orvane/base/log.hpp"

namespace orvane::capture_take {
namespace {
constexpr std::string_view kColourSamplingLog = "orvane::commands::app";
}  // namespace

ColourSampling::~ColourSampling() { thread_.stop(); }

ColourSampling::Run ColourSampling::default_run() {
  return [](const std::function<bool()>& stopped) {
    capture_shot::SamplerOptions options;
    options.stopped = stopped;
    return capture_shot::run_colour_sampler(options);
  };
}

bool ColourSampling::start(Done done, Run run) {
  std::lock_guard lock(mu_);
  if (busy_) {
    log::debug(kColourSamplingLog, "sampler: a sampling is already under way");
    return false;
  }
  // The last run has ended (it cleared busy_ before answering): only its thread is left,
  // at most finishing its answer.
  thread_.stop();
  try {
    thread_ = base::OwnedThread("colour-sampler", [this, done = std::move(done),
                                                   run = std::move(run)](const base::CancelToken& stop) {
      std::optional<std::string> colour;
      try {
        colour = run([&stop] { return stop.cancelled(); });
      } catch (const std::exception& e) {
        log::error(kColourSamplingLog, "sampler: the sampling ended abnormally: {}", e.what());
      }
      {
        // Free before answering: the page may ask again as soon as it has the answer.
        std::lock_guard done_lock(mu_);
        busy_ = false;
      }
      done(std::move(colour));
    });
  } catch (const std::exception& e) {
    log::error(kColourSamplingLog, "sampler: loupe thread spawn failed: {}", e.what());
    return false;
  }
  busy_ = true;
  return true;
}

}  // namespace orvane::capture_take
