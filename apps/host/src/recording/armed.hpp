// The one armed recording of the program: a source (and area) chosen to be recorded when a
// short countdown ends. The countdown task ticks it once a second with the generation it was
// armed with; arming again supersedes it, taking it clears it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "recording/session.hpp"

namespace orvane::recording {

struct ArmedSpec {
  std::string source_id;
  std::optional<Region> region;
  std::uint64_t generation = 0;
  std::uint32_t countdown = 3;
  bool open_editor = false;
};

struct ArmedTick {
  enum class Kind { cancelled, counting, fire };
  Kind kind = Kind::cancelled;
  std::string source_id;  // fire only
  std::optional<Region> region;
  bool open_editor = false;
};

class ArmedRecording {
 public:
  std::uint64_t arm(std::string source_id, std::optional<Region> region, bool open_editor);
  ArmedTick tick(std::uint64_t generation);
  // Clears what is armed; whether something was.
  bool take();
  std::optional<std::pair<std::string, std::optional<Region>>> current() const;
  // The countdown left, when something is armed.
  std::optional<std::uint32_t> is_armed() const;

 private:
  mutable std::mutex mu_;
  std::optional<ArmedSpec> spec_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace orvane::recording
