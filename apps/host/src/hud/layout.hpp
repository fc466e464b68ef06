// Panel layouts of the HUD windows and the file that keeps them across restarts
// ("hud-layout.json" in the data folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::hud {

inline constexpr std::string_view kLayoutFileName = "hud-layout.json";
inline constexpr std::uint32_t kLayoutFileVersion = 2;

// Where a HUD window sits: on its own display, on the drawn display while host drawing is
// on, or always on the display under the pointer. The values are written to the file.
enum class FollowMode : std::uint8_t { off = 0, drawing = 1, always = 2 };
std::string_view follow_mode_name(FollowMode mode);

// One panel's layout as its page keeps it. `display` absent: the primary display;
// `follow` absent: no choice was made.
struct HudLayout {
  std::string edge;
  std::optional<std::string> display;
  double offset = 0.0;
  bool collapsed = false;
  bool locked = false;
  bool hidden = false;
  std::optional<FollowMode> follow;
  bool operator==(const HudLayout&) const = default;
};
using HudLayouts = std::map<std::string, HudLayout, std::less<>>;

// Reads a layout: edge, offset, collapsed and hidden required, locked false when absent,
// display and follow none when absent or null; follow takes a legacy boolean (true
// "drawing", false "off") or a mode word.
Status read_json(json::Reader& r, HudLayout& out);
Result<HudLayout> read_hud_layout(const json::Value& value);

// The record with all seven fields in order, display and follow null when absent.
json::Value hud_layout_value(const HudLayout& layout);

// The file as read: its version (1 for the legacy map without one) and the layouts.
struct StoredLayouts {
  std::uint32_t version = 1;
  HudLayouts layouts;
};
// Either {"version": N, "layouts": {...}} or the legacy map of layouts.
Result<StoredLayouts> parse_layouts_file(std::string_view text);
// Files before version 2 stored "off" for the two main HUDs when the user had chosen
// nothing; those entries lose their follow choice (logged once per entry).
HudLayouts migrate_hud_layouts(HudLayouts layouts, std::uint32_t version);
// The whole file, pretty-printed, version first.
std::string layouts_file_text(const HudLayouts& layouts);

// The layouts of `data_dir`'s file, migrated; empty when it is missing or unreadable.
HudLayouts load_layouts_file(const std::filesystem::path& data_dir);
// Writes the whole map through a temporary file and a rename, so that an interrupted
// write leaves the earlier file. A failure is logged and answered.
Status persist_hud_layouts(const std::filesystem::path& path, const HudLayouts& layouts);

}  // namespace orvane::hud
