// Framing a still capture: the painted framing of a capture (on a thread of its own named
// "framing", which the caller waits for), or only where the picture will sit. Whatever
// happens on that thread the caller gets an answer, bare if need be, so a capture is always
// written. Also the shared steps of every framing painter: where the plugins and the framing
// pictures live, the loading of ground and plugin pictures and the plugin workspace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "framing/compose.hpp"
#include "framing_pictures/folders.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/framing/layout.hpp"
#include "orvane/framing/paint.hpp"
#include "orvane/framing/tree.hpp"
#include "orvane/framing/workspace.hpp"
#include "orvane/json/value.hpp"

namespace orvane::framing {


// Copies the desktop picture into the framing folder: its path, none when there is no
// desktop picture, or an error. Installed at start-up by the framing pictures.
using DesktopPictureReader = std::function<Result<std::optional<std::filesystem::path>>(
    const std::filesystem::path& framing_folder)>;
void set_desktop_picture_reader(DesktopPictureReader reader);

// Largest picture file a painter reads.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t(64) << 20;

// Where a picture sits: the picture's own size at (0, 0).
Placement bare_placement(std::uint32_t width, std::uint32_t height);

// A picture file decoded and brought down to `side` on its longer side when larger. Only a
// regular file of at most 64 MiB whose header gives at most 2^28 pixels is decoded; anything
// else logs "framing: a ground's picture did not decode: <path>" and gives none.
std::optional<canvas::Image> decode_ground_picture(const std::filesystem::path& path, double side);
// The desktop picture copied into the framing folder, when there is one.
std::optional<std::filesystem::path> desktop_ground_picture();

// The provided frame or ground that a reference "plugin/item" names, read from the plugins.
std::optional<plugin_api::ProvidedItem> read_plugin_layer_item(const PluginFolders& folders,
                                                               LayerKind kind,
                                                               std::string_view reference);
std::unique_ptr<FramingWorkspace> plugin_framing_workspace(PluginFolders folders);
// The workspace of a painter: over the plugins folder when the folders are set.
std::unique_ptr<FramingWorkspace> default_framing_workspace();
std::optional<PluginFolders> default_plugin_folders();

// The moment a still gives plugin layers that read the pointer; none when no layer does.
std::optional<FrameMoment> still_moment(const FramingTree& tree, const FramingLayout& layout,
                                        const std::optional<std::pair<double, double>>& pointer,
                                        FramingWorkspace& workspace);

// The longest side at which grounds are loaded for an artifact: a multiple of 512, at least
// 512.
double ground_picture_side(double width, double height);

using PictureLoader =
    std::function<std::optional<canvas::Image>(const std::filesystem::path& path, double side)>;
using DesktopSource = std::function<std::optional<std::filesystem::path>()>;
FramingPictures load_framing_pictures(const FramingTree& tree, const FramingLayout& layout,
                                      const DesktopSource& desktop, FramingWorkspace& workspace,
                                      const PictureLoader& loader);

using StillPointer = std::optional<std::pair<double, double>>;

// The job of the painter thread.
PaintedFraming paint_capture_framing(const json::Value& spec, std::uint32_t width,
                                     std::uint32_t height, double scale,
                                     const StillPointer& pointer);
// The painted framing of a still, painted on a "framing" thread; bare when the framing
// leaves the picture as it is or the painter failed (logged).
PaintedFraming paint_framed_capture(const json::Value& spec, std::uint32_t width,
                                    std::uint32_t height, double scale,
                                    const StillPointer& pointer);
// Where a picture sits in its framing, laid out on a "framing" thread; bare on failure.
Placement layout_framing_or_bare(const json::Value& spec, std::uint32_t width, std::uint32_t height,
                                 double scale, double size_step);

}  // namespace orvane::framing
