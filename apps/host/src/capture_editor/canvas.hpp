// Blank canvases: an empty white picture the size of a monitor, edited in a capture window
// like any capture. A canvas has its capture id from the moment it is made, but nothing is
// written to the library until its first save; until then it lives in the `CanvasRegistry`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"

namespace orvane::commands {
class SharedState;
}

namespace orvane::capture_edit {

// One unsaved canvas.
struct CanvasEntry {
  std::string id;
  std::string source;                  // "display:N" of the monitor it was sized for
  std::string background = "#ffffff";  // hex colour text
  std::string title;
  base::SystemTime created{};
  double scale = 1.0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// What a new canvas needs to know about the screen.
struct CanvasDisplays {
  // The source id of the monitor under the pointer (else of the primary monitor); none when
  // no monitor can be had.
  std::function<std::optional<std::string>()> source_under_pointer;
  // The rectangle of a display source, or none.
  std::function<std::optional<base::RealRect>(std::string_view source)> display_bounds;
  // The scale factor of the monitor at a point, or none.
  std::function<std::optional<double>(double x, double y)> scale_at;
};

// The unsaved canvases in creation order, under one mutex (held only to copy, search,
// append, rename or remove). Registered as the shared object "CanvasRegistry".
class CanvasRegistry {
 public:
  explicit CanvasRegistry(CanvasDisplays displays = {}) : displays_(std::move(displays)) {}

  std::vector<CanvasEntry> entries() const;
  void append(CanvasEntry entry);
  // A copy of the first entry with that id (compared byte for byte).
  std::optional<CanvasEntry> find(std::string_view id) const;
  // Removes every entry with that id, keeping the order of the rest.
  void forget(std::string_view id);
  // The entry takes the title without surrounding white space; false when there is none.
  bool set_title(std::string_view id, std::string_view title);
  const CanvasDisplays& displays() const { return displays_; }

 private:
  mutable std::mutex mu_;
  std::vector<CanvasEntry> entries_;
  CanvasDisplays displays_;
};

// "#rgb" or "#rrggbb" (white space around allowed, no alpha) as red, green, blue.
std::optional<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text);

// Reuses the first canvas that is not open with unsaved changes (bringing its window forward
// when it is open, reopening it otherwise), or makes a new one sized to the monitor under the
// pointer and opens a capture window on it. Fails with "the captures store is not up yet",
// "canvas state is not up yet", "no display to size a canvas to" or "no rect for <source>".
Status new_canvas_capture(commands::SharedState& state);

// A copy of the canvas entry of that capture id, when the registry has one.
std::optional<CanvasEntry> canvas_entry(commands::SharedState& state, std::string_view id);
// Removes every entry of that id.
void forget_canvas_entry(commands::SharedState& state, std::string_view id);
// Drops an unsaved canvas ("canvas <id>: abandoned unsaved"); nothing when it is none.
void abandon_canvas(commands::SharedState& state, std::string_view id);
// Retitles an unsaved canvas; false when the id is none.
bool set_canvas_title(commands::SharedState& state, std::string_view id, std::string_view title);
// Tells the captures HUD to stand down and brings the capture window with that label to
// the front; failures are ignored.
void bring_capture_window_forward(commands::SharedState& state, const std::string& label);

}  // namespace orvane::capture_edit
