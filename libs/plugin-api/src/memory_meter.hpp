// The memory a plugin's thread allocates, counted against the plugin's limit. The process's
// malloc family is wrapped: an allocation made on a thread that carries a meter is counted on
// that meter (and refused when it would pass the limit) until it is freed, on whatever thread.
// Small blocks are not tracked; what they hold is bounded through the script heap's own limit.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane::plugin_api::detail {

struct MemoryMeter {
  std::atomic<std::int64_t> live{0};
  std::uint64_t limit = 0;
  MemoryMeter() = default;
  ~MemoryMeter();  // forgets the blocks still counted on it
  MemoryMeter(const MemoryMeter&) = delete;
  MemoryMeter& operator=(const MemoryMeter&) = delete;

  // Counts this thread's allocations on `meter` while it lives.
  class Scope {
   public:
    explicit Scope(MemoryMeter* meter);
    ~Scope();

   private:
    MemoryMeter* previous_;
  };
};

// Whether the wrapping is in this build (not under a sanitizer, which wraps malloc itself).
bool memory_metering_available();

}  // namespace orvane::plugin_api::detail
