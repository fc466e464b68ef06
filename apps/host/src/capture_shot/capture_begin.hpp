// What the capture-begin step needs: the frozen frames written where the crop windows load
// them (with the ink drawn over them) and a small grey plane of each frame for finding
// rectangles by their edges; the same plane of a PNG on disk; and the scene drawn on a
// source's overlay window, asked for with a bounded wait.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/frame.hpp"

namespace orvane::capture_shot {

// One frozen source.
struct BackdropJob {
  std::string id;
  std::filesystem::path backdrop_path;
  std::optional<std::string> ink;                            // PNG bytes
  std::shared_ptr<const screen_capture::ScreenFrame> frame;  // BGRA
};

// One grey value per cell of a downscaled grid.
struct LumaPlane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string luma;  // the cells in standard Base64
  bool operator==(const LumaPlane&) const = default;
};
json::Value to_json(const LumaPlane& plane);  // {"width", "height", "luma"}

struct LumaGrid {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> cells;
};
// The grey plane of a W × H picture of four bytes per pixel, weighing its first three bytes
// by w0, w1, w2; one cell per pixel below 640 pixels across, else an integer factor.
LumaGrid luma_plane(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                    float w0, float w1, float w2);

// Writes each job's PNG (and its ink beside it as "<stem>.ink.png") and answers the grey
// plane of every job that was written. Failures are logged per job.
std::map<std::string, LumaPlane> write_capture_backdrops(std::vector<BackdropJob> jobs);
// The ink file beside a backdrop: X.png gives X.ink.png.
std::filesystem::path ink_path_of(const std::filesystem::path& backdrop);

// The grey plane of an 8-bit RGBA PNG file; none for anything else.
std::optional<LumaPlane> png_file_luma(const std::filesystem::path& path);

// ---- overlay scenes ----

// The overlay windows of the sources ("overlay:" + source id), as the surface host keeps them.
class OverlayWindows {
 public:
  virtual ~OverlayWindows() = default;
  // None when no window has the label; else whether it is visible, or the query's error.
  virtual std::optional<Result<bool>> visible(std::string_view label) = 0;
  // Sends an event to that window's page only.
  virtual Status emit_to(std::string_view label, std::string_view event,
                         const json::Value& payload) = 0;
};

// The pending scene requests, by nonce: one for the whole program. Registering a nonce that
// is already waiting closes the older wait at once; an answer takes its request out, so a
// late answer (after the requester dropped it) or a second one finds nothing and is dropped.
class SceneRequests {
 public:
  using Channel = base::Queue<json::Value>;
  std::shared_ptr<Channel> register_request(const std::string& nonce);
  void drop(const std::string& nonce);
  // Hands the scene to the request waiting under the nonce; false when none waits.
  bool answer(const std::string& nonce, json::Value scene);
  std::size_t pending() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Channel>> waiting_;
};

struct OverlayAccess {
  OverlayWindows* windows = nullptr;
  SceneRequests* requests = nullptr;  // none when the table is not set up
};

// Asks the source's overlay for its scene ({annotations, mosaics, next, doc, inkScene})
// and waits at most `wait`; none on any failure or when no answer came in time.
std::optional<json::Value> request_overlay_scene(const OverlayAccess& access,
                                                 std::string_view source_id,
                                                 std::chrono::milliseconds wait,
                                                 std::uint32_t ink_width, std::uint32_t ink_height,
                                                 std::optional<double> content_width);
bool overlay_is_visible(const OverlayAccess& access, std::string_view source_id);

struct Quad {
  std::array<std::array<double, 2>, 4> points;
};
// The highlighter marks of a scene's annotations as quadrilaterals, scaled by s and moved
// by (dx, dy); the editor installs it.
using HighlightCollector = std::function<std::vector<Quad>(const json::Value& annotations, double s,
                                                           double dx, double dy)>;
struct PixelBox {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelBox&) const = default;
};
// The boxes around quadrilaterals, clamped to a W × H picture.
std::vector<PixelBox> boxes_of_quads(const std::vector<Quad>& quads, std::uint32_t width,
                                     std::uint32_t height);
// The pixel boxes of the highlighter marks on a visible overlay, for a W × H picture.
std::vector<PixelBox> overlay_highlight_boxes(const OverlayAccess& access,
                                              std::string_view source_id, std::uint32_t width,
                                              std::uint32_t height,
                                              const HighlightCollector& collect);

}  // namespace orvane::capture_shot
