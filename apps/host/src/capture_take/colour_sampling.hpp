// The colour sampler as the pages ask for it (sample_screen_color): one run at a time, on a
// thread of its own named "colour-sampler", ended and joined with the Hub.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/base/thread.hpp"

namespace orvane::capture_take {

class ColourSampling {
 public:
  // The sampler itself: blocks until the user picks ("#rrggbb") or cancels, or until
  // `stopped` answers true (nothing).
  using Run = std::function<std::optional<std::string>(const std::function<bool()>& stopped)>;
  using Done = std::function<void(std::optional<std::string> colour)>;

  ColourSampling() = default;
  ~ColourSampling();  // ends a run still going (its answer is nothing) and joins it
  ColourSampling(const ColourSampling&) = delete;
  ColourSampling& operator=(const ColourSampling&) = delete;

  // Starts a run that hands its colour to `done` on the sampler's thread. False, with
  // `done` not called, when a run is already going or its thread could not be started.
  bool start(Done done, Run run = default_run());

  // The sampler on the X display.
  static Run default_run();

 private:
  std::mutex mu_;
  bool busy_ = false;
  base::OwnedThread thread_;
};

}  // namespace orvane::capture_take
