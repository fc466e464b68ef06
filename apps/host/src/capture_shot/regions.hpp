// Parts of a picture: regions as fractions of a picture and their pixels, the ready-made
// areas offered for a capture (the original area, saved areas, scrollable areas and page
// contents found in the windows' accessibility trees), and where a camera inset sits in a
// (possibly cropped) video frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_shot/frames.hpp"
#include "capture_shot/ui_windows.hpp"
#include "orvane/json/value.hpp"

namespace orvane::capture_shot {

// A rectangle as fractions of a picture: 0 at the left or top edge, 1 at the right or bottom.
struct Region {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Region&) const = default;
};
json::Value to_json(const Region& r);  // {"x", "y", "width", "height"}

enum class AreaKind { window, saved, recent, original, element };

// One offered area.
struct AreaEntry {
  std::string id;
  AreaKind kind = AreaKind::original;
  std::string app;  // the label
  std::optional<std::string> title;
  std::optional<std::string> role;
  bool scrolls = false;
  std::optional<std::string> color;
  double x = 0, y = 0, width = 0, height = 0;  // a Region of the captured picture
  bool operator==(const AreaEntry&) const = default;
};
std::string_view area_kind_name(AreaKind kind);
json::Value to_json(const AreaEntry& e);

// An area the operator saved for a source.
struct SavedArea {
  std::string name;
  std::string label;
  std::optional<std::string> color;
  double x = 0, y = 0, width = 0, height = 0;
};

// The pixels of a region of a W × H picture, or none when they are empty.
std::optional<PixelRect> region_to_pixels(const Region& region, std::uint32_t width,
                                          std::uint32_t height);

AreaEntry original_area_entry(const Region& region);
AreaEntry saved_area_entry(const SavedArea& area);
// At most six scrollable areas and page contents of the windows (front to back), taking
// the first of each window in turn, then the second, and so on.
std::vector<AreaEntry> element_area_entries(const std::vector<UiWindow>& windows,
                                            std::uint32_t width, std::uint32_t height);

// The corner of a camera inset: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
struct InsetPlacement {
  float size = 0.25f;  // a fraction of the frame width
  int corner = 3;
};
struct InsetRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const InsetRect&) const = default;
};
// Where a clip of cw × ch sits in a W × H frame cut to `crop`.
InsetRect place_rect_px(std::uint32_t width, std::uint32_t height, const InsetPlacement& placement,
                        const std::optional<Region>& crop, std::uint32_t clip_width,
                        std::uint32_t clip_height);

}  // namespace orvane::capture_shot
