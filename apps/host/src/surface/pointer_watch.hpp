// The pointer watch of a source that a remote peer controls: before each injected pointer
// event the injection thread asks whether someone at this computer moves the pointer too
// (three polls in a row that find it more than 2 pixels from where the last injection left
// it, or another client holding the pointer hidden), and where the pointer lies inside the
// watched source, at most every 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::surface {

// Whether the pointer counts as locked by someone at this computer; read by the input
// injection. The last writer wins.
std::atomic<bool>& pointer_locked();

struct PointerWatch {
  std::optional<std::string> source;  // "display:N" or "window:N"; none: nothing watched
  double last_x = 0;                  // where the last injection left the pointer
  double last_y = 0;
  std::optional<std::chrono::steady_clock::time_point> last_report;
  std::uint32_t streak = 0;  // polls in a row that found the pointer moved by someone else
  bool locked = false;
};

// What the watch reads from the system.
struct PointerFacts {
  // The pointer's position in screen pixels; none when it cannot be read.
  std::function<std::optional<std::pair<double, double>>()> pointer;
  // Another client confines or hides the pointer (an error counts as false).
  std::function<Result<bool>()> confined_or_hidden;
  // The source's rectangle in screen pixels, when it has one.
  std::function<std::optional<base::RealRect>(std::string_view source)> bounds;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Nothing, or the "roam-pointer" message: {"type":"roam-pointer","locked":..,"at":{..}}
// ("at" only when the pointer lies inside the watched source).
std::optional<json::Value> pointer_in_source(PointerWatch& watch, const PointerFacts& facts);

}  // namespace orvane::surface
