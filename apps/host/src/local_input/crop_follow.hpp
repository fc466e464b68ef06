// The crop windows' watcher ("crop-session-watch"): while a crop surface is up it tells
// every crop window whether Alt is held ("crop:alt") and gives keyboard focus to the crop
// window of the display under the pointer. It ends at the first tick after a newer crop
// surface advanced the crop generation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/thread.hpp"
#include "platform/local_input/raw_input.hpp"

namespace orvane::local_input {

// What the watcher asks of the program's windows; every call may fail silently.
class CropWindows {
 public:
  virtual ~CropWindows() = default;
  // Emits "crop:alt" with the state to every window labelled "crop:...".
  virtual void emit_crop_alt(bool down) = 0;
  // The display id ("display:N") of the display holding the point; none off-screen.
  virtual std::optional<std::string> display_at(std::int32_t x, std::int32_t y) = 0;
  // Whether the window exists.
  virtual bool exists(const std::string& label) = 0;
  // Whether it is visible, answered by the UI thread within `limit` (false otherwise).
  virtual bool visible(const std::string& label, std::chrono::milliseconds limit) = 0;
  // Posts a focus request for the window to the UI thread.
  virtual void focus(const std::string& label) = 0;
};

// The process's crop generation, advanced each time a crop surface comes up.
std::uint64_t current_crop_generation();
std::uint64_t advance_crop_generation();

// The watcher loop itself (the thread's body); `tick` is 100 ms in the program.
void crop_pointer_follow(CropWindows& windows, platform::RawInput& input,
                         std::uint64_t generation, const base::CancelToken& token,
                         std::chrono::milliseconds tick = std::chrono::milliseconds(100));

// Advances the generation and starts the watcher for it. A thread that cannot start is
// logged ("crop: pointer-follow spawn failed; hover works on one screen only: ...").
base::OwnedThread start_crop_pointer_follow(std::shared_ptr<CropWindows> windows,
                                            std::shared_ptr<platform::RawInput> input,
                                            std::chrono::milliseconds tick =
                                                std::chrono::milliseconds(100));

}  // namespace orvane::local_input
