// The bundle of an overlay render: one JSON record with everything the track painter needs
// (the export job, the recording's play document, cursor pictures, plugin files, the desktop
// picture's path), and the render of an export job from it. The parts come from the areas
// that own them; a part that cannot be had is left empty and never fails the render.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "overlay_render/overlay_paint.hpp"
#include "wiring/slots.hpp"

namespace orvane::overlay_render {

// Where the bundle's parts come from; an absent one gives nothing.
struct BundleParts {
  // The recording's play document; none when there is nothing to play.
  std::function<Result<std::optional<json::Value>>(std::string_view capture_id)> recording_document;
  // The cursor texture catalog.
  std::function<json::Value()> cursor_catalog;
  // The sprite of a cursor shape in a pointer texture; none when there is none.
  std::function<std::optional<json::Value>(std::string_view shape, const json::Value& texture)>
      cursor_sprite;
  // The path of the desktop picture's copy; none when there is none.
  std::function<std::optional<std::string>()> desktop_picture;
  // The plugin ids a framing document refers to, in first-seen order.
  std::function<std::vector<std::string>(const json::Value& framing)> framing_plugin_ids;
  // A plugin's record {id, manifest, files, dir}.
  std::function<Result<json::Value>(std::string_view id)> plugin_files;
};

// The parts the program's areas give every bundle (all but the recording document, which is
// the caller's).
using BundlePartsSource = std::function<BundleParts()>;
namespace slots {
// Filled at start-up; unfilled, bundles carry no catalog, sprites, desktop picture or plugins.
extern wiring::Slot<BundlePartsSource> bundle_parts;
}  // namespace slots
// What the slot gives, or empty parts while it is unfilled.
BundleParts program_bundle_parts();

// 1 to 128 bytes, not "." or "..", without '/', '\', ':' or NUL.
bool is_plain_name(std::string_view text);
// The distinct texts under "key" of the cursor track's events, sorted.
std::vector<std::string> cursor_event_values(const json::Value& play, const char* key);

// {"job", "play", "catalog", "sprites", "desktopPath", "plugins"}.
json::Value build_overlay_bundle(const json::Value& job, const json::Value& play,
                                 const BundleParts& parts);

// Renders an export job's overlay into `path`: "no capture store" without a document
// source, "<id> has nothing to play" when the recording has nothing; none when no frame was
// painted.
Result<std::optional<OverlayRenderOutput>> run_overlay_bundle_render(
    const json::Value& job, const fs::path& path,
    const std::shared_ptr<std::atomic<bool>>& superseded, const BundleParts& parts,
    const TrackPainterFactory& painter);

}  // namespace orvane::overlay_render
